/*
 * Converts poses one by one in both directions: an identity file pose becomes translation (-1.5,
 * -1.5, 0.5), whose inverse plus the offset is zero again.
 */
#include "app/pose_conversion.h"

#include <Eigen/LU>
#include <cmath>

namespace velunor {

bool pose_invertible(const Eigen::Matrix4d& M) {
  if (!M.allFinite()) return false;
  const double det = M.determinant();
  // The bound is absolute: uniform scaling by 1e-5 gives determinant 1e-15 and is refused.
  if (!std::isfinite(det) || std::abs(det) < 1e-12) return false;
  return M.inverse().allFinite();
}

int convert_file_poses(Poses& poses) {
  for (size_t i = 0; i < poses.size(); ++i) {
    // Tested before the write, so pose i and later ones keep the file convention.
    if (!pose_invertible(poses[i])) return static_cast<int>(i);
    Eigen::Matrix4d camera_pose = poses[i].inverse();
    const Eigen::Matrix3d R = camera_pose.topLeftCorner<3, 3>();
    Eigen::Vector3d t = camera_pose.topRightCorner<3, 1>();
    t = R * kPoseOffset + t;
    camera_pose.topRightCorner<3, 1>() = t;
    poses[i] = camera_pose;
  }
  return -1;
}

Poses to_file_poses(const Poses& poses) {
  Poses file_poses;
  file_poses.reserve(poses.size());
  for (const Eigen::Matrix4d& P : poses) {
    Eigen::Matrix4d M = P.inverse();
    // Applied after the inverse, so the offset is not rotated here.
    M.topRightCorner<3, 1>() += kPoseOffset;
    file_poses.push_back(M);
  }
  return file_poses;
}

}  // namespace velunor
