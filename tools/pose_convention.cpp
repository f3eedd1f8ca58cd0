/*
 * Converts between pose-file matrices and mesh-to-camera poses; the two directions stay inverse to
 * each other because both read the shift from pose_file_mesh_offset.
 */
#include "tools/pose_convention.h"

#include <Eigen/LU>

namespace velunor {

Eigen::Vector3d pose_file_mesh_offset() { return Eigen::Vector3d(-1.5, -1.5, 0.5); }

Eigen::Matrix4d mesh_to_camera_from_file(const Eigen::Matrix4d& M) {
  Eigen::Matrix4d camera_pose = M.inverse();
  const Eigen::Matrix3d R = camera_pose.topLeftCorner<3, 3>();
  const Eigen::Vector3d t = camera_pose.topRightCorner<3, 1>();
  // This equals inverse(M) * Translate(offset): an identity M gives a pure translation by (-1.5,
  // -1.5, 0.5), which file_from_mesh_to_camera turns back into the identity.
  camera_pose.topRightCorner<3, 1>() = R * pose_file_mesh_offset() + t;
  return camera_pose;
}

Eigen::Matrix4d file_from_mesh_to_camera(const Eigen::Matrix4d& P) {
  Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
  shift.topRightCorner<3, 1>() = pose_file_mesh_offset();
  return shift * P.inverse();
}

Eigen::Matrix4d make_pose(const Eigen::Matrix3d& R, const Eigen::Vector3d& t) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.topLeftCorner<3, 3>() = R;
  pose.topRightCorner<3, 1>() = t;
  return pose;
}

}  // namespace velunor
