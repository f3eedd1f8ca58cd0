/*
 * Turns a depth render into a mask of places where distance jumps, then unflags vertices that
 * project onto it. The mask has its first row at the top, which the vertex lookup relies on when
 * it indexes by rounded pixel position. Both steps leave their result unchanged for input they
 * cannot use: an empty mask, or a kept flag.
 */
#include "color/depth_edges.h"

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "camera/depth_range.h"
#include "camera/projection.h"

namespace velunor {

cv::Mat depth_edge_mask(const std::vector<float>& window_depth, int width, int height,
                        double z_near, double z_far, double jump, int radius) {
  cv::Mat mask = cv::Mat::zeros(height, width, CV_8UC1);
  if (width <= 0 || height <= 0 ||
      window_depth.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return mask;
  // Camera distance per pixel, top row first; the background far beyond any jump.
  const float background = static_cast<float>(1e6);
  cv::Mat distance(height, width, CV_32FC1);
  for (int y = 0; y < height; ++y) {
    // The render's rows start at the bottom: with height 4, output row 0 reads input row 3.
    const float* in = window_depth.data() + static_cast<std::size_t>(height - 1 - y) * width;
    float* out = distance.ptr<float>(y);
    for (int x = 0; x < width; ++x) {
      const double d = in[x];
      out[x] = d >= 1.0 ? background : static_cast<float>(linearize_depth(d, z_near, z_far));
    }
  }
  cv::Mat nearest, farthest;
  const cv::Mat box = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  // Erosion gives the box's minimum and dilation its maximum, so neighbours at 2.0 and 2.5 both
  // get a spread of 0.5.
  cv::erode(distance, nearest, box, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  cv::dilate(distance, farthest, box, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  const cv::Mat spread = farthest - nearest;
  cv::Mat edges = spread > jump;
  if (radius > 0) {
    const cv::Mat disc = cv::getStructuringElement(
        cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1));
    cv::dilate(edges, mask, disc);
  } else {
    mask = edges;
  }
  return mask;
}

void clear_vertices_on_mask(const Eigen::MatrixXd& V, const Eigen::Matrix4d& pose,
                            const Intrinsics& K, const cv::Mat& mask, VertexFlags& flags) {
  const std::size_t n = std::min(flags.size(), static_cast<std::size_t>(V.rows()));
  for (std::size_t k = 0; k < n; ++k) {
    if (!flags[k]) continue;
    const Eigen::Index i = static_cast<Eigen::Index>(k);
    const Eigen::Vector3d X =
        pose.topLeftCorner<3, 3>() * V.row(i).transpose() + pose.topRightCorner<3, 1>();
    Eigen::Vector2d uv;
    // A vertex without a usable pixel, or one outside the mask below, keeps its flag.
    if (!project_checked(X, K, uv)) continue;
    const long u = std::lround(uv(0));
    const long v = std::lround(uv(1));
    if (u < 0 || v < 0 || u >= mask.cols || v >= mask.rows) continue;
    if (mask.at<unsigned char>(static_cast<int>(v), static_cast<int>(u)) != 0) flags[k] = false;
  }
}

}  // namespace velunor
