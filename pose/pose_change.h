#pragma once
// How far a camera pose moved: rotation angle and camera-centre distance.

#include <Eigen/Core>

namespace velunor {

// The angle, in degrees, of the rotation that takes the rotation block of `before` to that of
// `after` (both mesh to camera, rotation blocks close to orthonormal). Accurate for tiny
// angles too.
double rotation_change_degrees(const Eigen::Matrix4d& before, const Eigen::Matrix4d& after);

// The camera centre in the mesh frame of a mesh-to-camera pose: the point it maps to the
// camera's origin.
Eigen::Vector3d camera_centre(const Eigen::Matrix4d& pose);

// The distance, in mesh units, between the camera centres of two mesh-to-camera poses.
double camera_centre_change(const Eigen::Matrix4d& before, const Eigen::Matrix4d& after);

}  // namespace velunor
