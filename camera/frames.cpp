#include "camera/frames.h"

#include <Eigen/LU>
#include <cmath>
#include <cstdio>

namespace velunor {

bool pose_invertible(const Eigen::Matrix4d& M) {
  if (!M.allFinite()) return false;
  const double det = M.determinant();
  if (!std::isfinite(det) || std::abs(det) < 1e-12) return false;
  return M.inverse().allFinite();
}

std::string rotation_problem(const Eigen::Matrix4d& M) {
  const Eigen::Matrix3d R = M.topLeftCorner<3, 3>();
  const double off = (R.transpose() * R - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
  const double det = R.determinant();
  char text[160];
  if (det < 0) {
    std::snprintf(text, sizeof text, "its rotation is mirrored (determinant %.6g)", det);
    return text;
  }
  if (!(off <= kRotationTolerance) || !(std::abs(det - 1) <= kRotationTolerance)) {
    std::snprintf(text, sizeof text,
                  "its rotation is scaled or sheared (R^T R differs from the identity by %.3g, "
                  "determinant %.6g)",
                  off, det);
    return text;
  }
  return "";
}

Eigen::Matrix4d cam_from_mesh_from_file(const Eigen::Matrix4d& file_pose) {
  // The general inverse, not Rigid3d's: the printed poses depend on its bits.
  Eigen::Matrix4d cam_from_mesh = file_pose.inverse();
  const Eigen::Matrix3d R = cam_from_mesh.topLeftCorner<3, 3>();
  Eigen::Vector3d t = cam_from_mesh.topRightCorner<3, 1>();
  // Rotate the offset, then add: the operation order every stored pose was made with.
  t = R * kPoseFileOffset + t;
  cam_from_mesh.topRightCorner<3, 1>() = t;
  return cam_from_mesh;
}

Eigen::Matrix4d file_pose_from_cam_from_mesh(const Eigen::Matrix4d& cam_from_mesh) {
  Eigen::Matrix4d file_pose = cam_from_mesh.inverse();
  file_pose.topRightCorner<3, 1>() += kPoseFileOffset;
  return file_pose;
}

int cam_from_mesh_from_file(const Poses& file_poses, Poses& cam_from_mesh) {
  cam_from_mesh.clear();
  cam_from_mesh.reserve(file_poses.size());
  for (std::size_t i = 0; i < file_poses.size(); ++i) {
    if (!pose_invertible(file_poses[i])) return static_cast<int>(i);
    cam_from_mesh.push_back(cam_from_mesh_from_file(file_poses[i]));
  }
  return -1;
}

Poses file_poses_from_cam_from_mesh(const Poses& cam_from_mesh) {
  Poses file_poses;
  file_poses.reserve(cam_from_mesh.size());
  for (const Eigen::Matrix4d& P : cam_from_mesh)
    file_poses.push_back(file_pose_from_cam_from_mesh(P));
  return file_poses;
}

GLMatrix gl_view_from_cam_from_mesh(const Eigen::Matrix4d& cam_from_mesh) {
  Eigen::Matrix4d myz = Eigen::Matrix4d::Identity();
  myz(1, 1) = -1;
  myz(2, 2) = -1;
  // A full product rather than a sign flip: the view matrices stay those the renderer has
  // always been given, down to the sign of zero.
  const Eigen::Matrix4d gl_view = myz * cam_from_mesh;
  GLMatrix view;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) view[4 * c + r] = static_cast<float>(gl_view(r, c));
  return view;
}

}  // namespace velunor
