#pragma once
// Pose conventions: the pose file's matrices, the mesh-to-camera poses a run works with, and
// the GL view matrix of a mesh-to-camera pose.
//
// Frames: mesh (the mesh file's coordinates) and camera (x to the right in the image, y
// downwards, z forward; mesh units). A pose named a_from_b maps homogeneous points of frame b
// into frame a. A pose-file matrix M maps camera points into a frame in which the mesh stands
// shifted by kPoseFileOffset, so cam_from_mesh = inverse(M) * Translate(kPoseFileOffset) and,
// back, M = Translate(kPoseFileOffset) * inverse(cam_from_mesh).

#include <Eigen/Core>
#include <array>
#include <string>

#include "camera/poses.h"

namespace velunor {

// Where the pose file's frame holds the mesh's origin, in mesh units.
inline const Eigen::Vector3d kPoseFileOffset(-1.5, -1.5, 0.5);

// A 4 x 4 matrix as OpenGL takes it: single precision, column-major.
using GLMatrix = std::array<float, 16>;

// True when M (4 x 4) has a usable inverse: finite, determinant not vanishing.
bool pose_invertible(const Eigen::Matrix4d& M);

// Empty when M's 3 x 3 block is a rotation to within kRotationTolerance (every entry of
// R^T R - I, and det R - 1); else what it is instead (scaled, sheared or mirrored), with the
// figure. Poses the classic refinement writes carry about 3e-5 of drift, well inside it.
std::string rotation_problem(const Eigen::Matrix4d& M);
inline constexpr double kRotationTolerance = 1e-3;

// The mesh-to-camera pose of pose-file matrix `file_pose` (which must be invertible):
// inverse(file_pose) with its translation t replaced by R * kPoseFileOffset + t.
Eigen::Matrix4d cam_from_mesh_from_file(const Eigen::Matrix4d& file_pose);

// The pose-file matrix of a mesh-to-camera pose: inverse(cam_from_mesh) with kPoseFileOffset
// added to its translation.
Eigen::Matrix4d file_pose_from_cam_from_mesh(const Eigen::Matrix4d& cam_from_mesh);

// cam_from_mesh_from_file of every pose, in order, into `cam_from_mesh`. Returns the index of
// the first pose that cannot be inverted (`cam_from_mesh` then holds the poses before it), or
// -1 when all are converted.
int cam_from_mesh_from_file(const Poses& file_poses, Poses& cam_from_mesh);

// file_pose_from_cam_from_mesh of every pose, in order.
Poses file_poses_from_cam_from_mesh(const Poses& cam_from_mesh);

// The GL view matrix of a mesh-to-camera pose: y and z flipped into GL's eye frame (y up,
// looking down -z), rounded to float.
GLMatrix gl_view_from_cam_from_mesh(const Eigen::Matrix4d& cam_from_mesh);

}  // namespace velunor
