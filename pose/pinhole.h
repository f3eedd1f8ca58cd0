#pragma once
// Pinhole intrinsics of one image scale, and how they change when the image is resampled.

#include <Eigen/Core>

namespace velunor {

// Focal lengths and principal point in pixels; pixel centres at integers (u = column).
struct Pinhole {
  double fx = 0, fy = 0, cx = 0, cy = 0;
};

// The intrinsics of the same camera on an image resampled by sx across and sy down, where
// output pixel i covers input pixels [i / s, (i + 1) / s): a position u maps to
// sx * (u + 0.5) - 0.5, so fx' = sx * fx and cx' = sx * (cx + 0.5) - 0.5.
inline Pinhole scale_pinhole(const Pinhole& K, double sx, double sy) {
  return {sx * K.fx, sy * K.fy, sx * (K.cx + 0.5) - 0.5, sy * (K.cy + 0.5) - 0.5};
}

// (u, v) of the camera-frame point X (Z > 0 expected).
inline Eigen::Vector2d project_camera_point(const Eigen::Vector3d& X, const Pinhole& K) {
  return {K.fx * X(0) / X(2) + K.cx, K.fy * X(1) / X(2) + K.cy};
}

}  // namespace velunor
