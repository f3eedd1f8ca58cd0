#include "pose/pose_change.h"

#include <Eigen/LU>
#include <cmath>

namespace velunor {

// By the general inverse, as camera/frames inverts poses: classic poses are only
// near-orthonormal, so the rigid inverse (R^T) would place the centre off by their drift.
Eigen::Vector3d camera_centre(const Eigen::Matrix4d& pose) {
  return pose.inverse().topRightCorner<3, 1>();
}

double rotation_change_degrees(const Eigen::Matrix4d& before, const Eigen::Matrix4d& after) {
  const Eigen::Matrix3d D =
      after.topLeftCorner<3, 3>() * before.topLeftCorner<3, 3>().transpose();
  // atan2 of sine and cosine stays accurate where acos of the trace alone loses small angles.
  const Eigen::Vector3d axis_sine(D(2, 1) - D(1, 2), D(0, 2) - D(2, 0), D(1, 0) - D(0, 1));
  const double angle = std::atan2(0.5 * axis_sine.norm(), 0.5 * (D.trace() - 1.0));
  return angle * 180.0 / M_PI;
}

double camera_centre_change(const Eigen::Matrix4d& before, const Eigen::Matrix4d& after) {
  return (camera_centre(after) - camera_centre(before)).norm();
}

}  // namespace velunor
