#pragma once
// Conversion between the pose file's convention and mesh-to-camera poses.
//
// A file matrix M maps camera coordinates into a frame in which the mesh stands shifted by
// kPoseOffset, so the mesh-to-camera pose is P = inverse(M) * Translate(kPoseOffset), and
// back M = Translate(kPoseOffset) * inverse(P).

#include <Eigen/Core>

#include "io/types.h"

namespace velunor {

inline const Eigen::Vector3d kPoseOffset(-1.5, -1.5, 0.5);

// True when M has a usable inverse (finite, determinant not vanishing).
bool pose_invertible(const Eigen::Matrix4d& M);

// Converts every file pose in place into a mesh-to-camera pose. Returns the index of the
// first pose that cannot be inverted (poses then partly converted), or -1.
int convert_file_poses(Poses& poses);

// The file-convention matrices of mesh-to-camera poses (inverse of convert_file_poses).
Poses to_file_poses(const Poses& poses);

}  // namespace velunor
