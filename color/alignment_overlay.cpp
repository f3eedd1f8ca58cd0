#include "color/alignment_overlay.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "camera/projection.h"
#include "color/overlay.h"

namespace velunor {
namespace {

const cv::Scalar kWireColor(0, 255, 0);
const cv::Scalar kOutlineColor(255, 0, 255);
constexpr int kOutlineThickness = 2;

// Pixels far outside the image are clamped so that the fill's integer arithmetic stays sane;
// a triangle that large covers the image either way.
cv::Point fill_point(const Eigen::Vector2d& w) {
  const double limit = 1e6;
  return cv::Point(static_cast<int>(std::min(std::max(w(0), -limit), limit)),
                   static_cast<int>(std::min(std::max(w(1), -limit), limit)));
}

}  // namespace

cv::Mat mesh_mask(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::Matrix4d& pose,
                  const Intrinsics& intrinsic_params, int width, int height) {
  cv::Mat mask = cv::Mat::zeros(height, width, CV_8UC1);
  // Every vertex is projected once; a vertex behind the camera (or not finite) is unusable.
  const Eigen::Index n = V.rows();
  std::vector<cv::Point> pixel(static_cast<size_t>(n));
  std::vector<char> usable(static_cast<size_t>(n), 0);
  for (Eigen::Index i = 0; i < n; ++i) {
    const Eigen::Vector4d P = pose * Eigen::Vector4d(V(i, 0), V(i, 1), V(i, 2), 1.0);
    if (!(P(2) > 0)) continue;
    const Eigen::Vector2d w = project_camera_point(P(0), P(1), P(2), intrinsic_params);
    if (!w.allFinite()) continue;
    pixel[i] = fill_point(w);
    usable[i] = 1;
  }
  const cv::Rect image(0, 0, width, height);
  for (Eigen::Index t = 0; t < F.rows(); ++t) {
    cv::Point corners[3];
    bool ok = true;
    for (int k = 0; k < 3 && ok; ++k) {
      const int i = F(t, k);
      ok = i >= 0 && i < n && usable[i];
      if (ok) corners[k] = pixel[i];
    }
    if (!ok) continue;
    const int min_x = std::min({corners[0].x, corners[1].x, corners[2].x});
    const int max_x = std::max({corners[0].x, corners[1].x, corners[2].x});
    const int min_y = std::min({corners[0].y, corners[1].y, corners[2].y});
    const int max_y = std::max({corners[0].y, corners[1].y, corners[2].y});
    if (max_x - min_x <= 1 && max_y - min_y <= 1) {
      // A dense mesh's triangles are mostly this small: their corners' pixels are the fill.
      for (const cv::Point& c : corners)
        if (image.contains(c)) mask.at<uchar>(c) = 255;
      continue;
    }
    cv::fillConvexPoly(mask, corners, 3, cv::Scalar(255), cv::LINE_8);
  }
  return mask;
}

cv::Mat draw_alignment_overlay(const cv::Mat& photo, const Eigen::MatrixXd& V,
                               const Eigen::MatrixXi& F, const Eigen::Matrix4d& pose,
                               const VertexFlags& visible, const Intrinsics& intrinsic_params) {
  cv::Mat result = photo.clone();
  // The wireframe goes on a black layer of its own, so that only its pixels are blended.
  cv::Mat wires = cv::Mat::zeros(photo.size(), CV_8UC3);
  draw_visible_wireframe(wires, V, F, pose, visible, intrinsic_params, kWireColor);
  cv::Mat wire_mask;
  cv::cvtColor(wires, wire_mask, cv::COLOR_BGR2GRAY);
  // Where a wire is, the photograph keeps its share and the wire adds its own.
  cv::Mat wire_full;
  cv::addWeighted(photo, 1.0 - kWireframeOpacity, cv::Mat(photo.size(), CV_8UC3, kWireColor),
                  kWireframeOpacity, 0.0, wire_full);
  wire_full.copyTo(result, wire_mask);

  const cv::Mat mask = mesh_mask(V, F, pose, intrinsic_params, photo.cols, photo.rows);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  cv::drawContours(result, contours, -1, kOutlineColor, kOutlineThickness, cv::LINE_8);
  return result;
}

cv::Mat photo_from_float(const cv::Mat& image) {
  cv::Mat photo;
  image.convertTo(photo, CV_8UC3, 255.0);
  return photo;
}

}  // namespace velunor
