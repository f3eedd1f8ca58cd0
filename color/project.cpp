#include "color/project.h"

namespace velunor {

Eigen::Vector2d project_to_pixel(const Eigen::Matrix4d& pose, const Eigen::Vector3d& vertex,
                                 double fx, double fy, double cx, double cy) {
  const Eigen::Vector4d P = pose * Eigen::Vector4d(vertex(0), vertex(1), vertex(2), 1.0);
  // Product, then quotient, then sum: every caller projects the same way, bit for bit.
  return {(fx * P(0)) / P(2) + cx, (fy * P(1)) / P(2) + cy};
}

Eigen::Vector2d project_to_pixel(const Eigen::Matrix4d& pose, const Eigen::Vector3d& vertex,
                                 const Intrinsics& intrinsic_params) {
  return project_to_pixel(pose, vertex, intrinsic_params[0], intrinsic_params[1],
                          intrinsic_params[2], intrinsic_params[3]);
}

}  // namespace velunor
