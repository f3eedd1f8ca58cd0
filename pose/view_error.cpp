/*
 * Sums over the vertices the distance between each stored colour and the image sampled where the
 * pose projects that vertex; with no vertices it is 0.
 */
#include "pose/view_error.h"

#include <cassert>
#include <cmath>

#include "camera/projection.h"
#include "image/sample_bilinear.h"

namespace velunor {

double view_error(const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors,
                  const cv::Mat& image, const Eigen::Matrix4d& pose, const Intrinsics& K) {
  assert(points.cols() == colors.cols());
  double error = 0.0;
  for (Eigen::Index k = 0; k < points.cols(); ++k) {
    // The same operations, in the same order, as the residual of the refinement.
    const Eigen::Vector4d g = pose * Eigen::Vector4d(points(0, k), points(1, k), points(2, k), 1.0);
    const Eigen::Vector2d w = project_camera_point(g(0), g(1), g(2), K);
    const Eigen::Vector3d I = sample_bilinear(image, w(0), w(1));
    const double r0 = colors(0, k) - I(0), r1 = colors(1, k) - I(1), r2 = colors(2, k) - I(2);
    // The norm itself is added, not its square: differences of 3, 4 and 0 contribute 5, not 25.
    error += std::sqrt(r0 * r0 + r1 * r1 + r2 * r2);
  }
  return error;
}

}  // namespace velunor
