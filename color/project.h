#pragma once
// Pinhole projection of a mesh vertex into a view.

#include <Eigen/Core>

#include "io/types.h"

namespace velunor {

// (u, v) in pixels (u = column, v = row from the top) of `vertex` (mesh frame) under
// `pose` (mesh to camera): u = (fx * X) / Z + cx, v = (fy * Y) / Z + cy. Z is not tested.
Eigen::Vector2d project_to_pixel(const Eigen::Matrix4d& pose, const Eigen::Vector3d& vertex,
                                 double fx, double fy, double cx, double cy);
Eigen::Vector2d project_to_pixel(const Eigen::Matrix4d& pose, const Eigen::Vector3d& vertex,
                                 const Intrinsics& intrinsic_params);

}  // namespace velunor
