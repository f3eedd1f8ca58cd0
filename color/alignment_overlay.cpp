#include "color/alignment_overlay.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "color/overlay.h"
#include "camera/projection.h"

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
  const Eigen::Matrix3Xd camera =
      (pose.topLeftCorner<3, 3>() * V.transpose()).colwise() + pose.topRightCorner<3, 1>();
  for (Eigen::Index t = 0; t < F.rows(); ++t) {
    cv::Point corners[3];
    bool usable = true;
    for (int k = 0; k < 3 && usable; ++k) {
      const int i = F(t, k);
      usable = i >= 0 && i < V.rows() && camera(2, i) > 0;
      if (!usable) break;
      const Eigen::Vector2d w = project_to_pixel(pose, V.row(i).transpose(), intrinsic_params);
      usable = w.allFinite();
      if (usable) corners[k] = fill_point(w);
    }
    if (usable) cv::fillConvexPoly(mask, corners, 3, cv::Scalar(255), cv::LINE_8);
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
