#pragma once
// The pose file's convention and the mesh-to-camera poses that a run works with.

#include <Eigen/Core>

namespace velunor {

// Offset by which the pose file's frame holds the mesh shifted, in mesh units.
Eigen::Vector3d pose_file_mesh_offset();

// The run's one-time conversion of a file matrix M (4 x 4) into the mesh-to-camera pose:
// inverse(M) with its translation t replaced by R * t_ + t, so that P * X = inverse(M) * (X + t_).
Eigen::Matrix4d mesh_to_camera_from_file(const Eigen::Matrix4d& M);

// The inverse of the conversion above: M = Translate(t_) * inverse(P), for a mesh-to-camera P.
Eigen::Matrix4d file_from_mesh_to_camera(const Eigen::Matrix4d& P);

// The 4 x 4 pose [R | t] with last row 0 0 0 1.
Eigen::Matrix4d make_pose(const Eigen::Matrix3d& R, const Eigen::Vector3d& t);

}  // namespace velunor
