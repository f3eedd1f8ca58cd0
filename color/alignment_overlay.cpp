#include "color/alignment_overlay.h"

#include <algorithm>
#include <cstdint>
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

// Most triangles of a dense mesh cover a few pixels, where one fillConvexPoly call costs far
// more than its fill. Their fills are looked up instead: corners with integer coordinates
// 0..kSmall-1 relative to the bounding box's corner, each a cell of a kSmall x kSmall box,
// give 16^3 shapes whose fills fillConvexPoly itself made once; a fill moves with the
// triangle, so the table gives exactly the pixels the call would.
constexpr int kSmall = 4;

struct SmallFills {
  std::vector<std::uint16_t> masks;  // per shape, bit y * kSmall + x
};

int shape_index(const cv::Point corners[3], const cv::Point& origin) {
  int index = 0;
  for (int k = 0; k < 3; ++k)
    index = index * kSmall * kSmall + (corners[k].y - origin.y) * kSmall + (corners[k].x - origin.x);
  return index;
}

const SmallFills& small_fills() {
  static const SmallFills fills = [] {
    SmallFills f;
    const int cells = kSmall * kSmall;
    f.masks.assign(static_cast<size_t>(cells * cells * cells), 0);
    // Drawn away from the canvas' edges, so that no clipping takes part.
    const int pad = 4;
    cv::Mat canvas(kSmall + 2 * pad, kSmall + 2 * pad, CV_8UC1);
    for (int a = 0; a < cells; ++a)
      for (int b = 0; b < cells; ++b)
        for (int c = 0; c < cells; ++c) {
          const cv::Point corners[3] = {{pad + a % kSmall, pad + a / kSmall},
                                        {pad + b % kSmall, pad + b / kSmall},
                                        {pad + c % kSmall, pad + c / kSmall}};
          canvas.setTo(0);
          cv::fillConvexPoly(canvas, corners, 3, cv::Scalar(255), cv::LINE_8);
          const cv::Point origin(pad + std::min({a % kSmall, b % kSmall, c % kSmall}),
                                 pad + std::min({a / kSmall, b / kSmall, c / kSmall}));
          std::uint16_t mask = 0;
          for (int y = 0; y < canvas.rows; ++y)
            for (int x = 0; x < canvas.cols; ++x)
              if (canvas.at<uchar>(y, x) != 0) {
                const int dx = x - origin.x, dy = y - origin.y;
                CV_Assert(dx >= 0 && dy >= 0 && dx < kSmall && dy < kSmall);
                mask = static_cast<std::uint16_t>(mask | (1u << (dy * kSmall + dx)));
              }
          f.masks[static_cast<size_t>(shape_index(corners, origin))] = mask;
        }
    return f;
  }();
  return fills;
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
  const SmallFills& fills = small_fills();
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
    if (max_x - min_x < kSmall && max_y - min_y < kSmall && min_x >= 0 && min_y >= 0 &&
        max_x < width && max_y < height) {
      const cv::Point origin(min_x, min_y);
      std::uint16_t bits = fills.masks[static_cast<size_t>(shape_index(corners, origin))];
      for (int dy = 0; bits != 0; ++dy, bits = static_cast<std::uint16_t>(bits >> kSmall)) {
        uchar* row = mask.ptr<uchar>(min_y + dy) + min_x;
        for (int dx = 0; dx < kSmall; ++dx)
          if (bits & (1u << dx)) row[dx] = 255;
      }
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
