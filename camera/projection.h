#pragma once
// Pinhole projection into a view and the in-image test, as every part of a run uses them.

#include <Eigen/Core>
#include <cmath>

#include "camera/intrinsics.h"

namespace velunor {

// (u, v) in pixels of the camera-frame point X: u = (fx * X) / Z + cx, v = (fy * Y) / Z + cy.
// Product, then quotient, then sum: every caller projects the same way, bit for bit. Z is not
// tested; a point behind the camera lands mirrored through (cx, cy).
inline Eigen::Vector2d project_camera_point(double X, double Y, double Z, const Intrinsics& K) {
  return {(K.fx * X) / Z + K.cx, (K.fy * Y) / Z + K.cy};
}

// (u, v) in pixels of the camera-frame point X as project_camera_point gives it. False (uv
// untouched) when X lies behind the camera or in its plane (Z <= 0) or Z is not finite: such
// a point would land mirrored through (cx, cy), or nowhere.
inline bool project_checked(const Eigen::Vector3d& X, const Intrinsics& K, Eigen::Vector2d& uv) {
  if (!(X(2) > 0.0) || !std::isfinite(X(2))) return false;
  uv = project_camera_point(X(0), X(1), X(2), K);
  return true;
}

// (u, v) in pixels of `vertex` (mesh frame) seen under `cam_from_mesh`.
inline Eigen::Vector2d project_to_pixel(const Eigen::Matrix4d& cam_from_mesh,
                                        const Eigen::Vector3d& vertex, const Intrinsics& K) {
  const Eigen::Vector4d P = cam_from_mesh * Eigen::Vector4d(vertex(0), vertex(1), vertex(2), 1.0);
  return project_camera_point(P(0), P(1), P(2), K);
}

// Pixels a measured projection keeps from the image's border. With 2 the bilinear footprint
// stays inside the image (trunc(u) + 1 <= width - 1 needs u < width - 1) and off the outermost
// pixels, whose Sobel responses see the mirrored border.
inline constexpr int kImageMargin = 2;

// True when (u, v) lies in [margin, width - margin] x [margin, height - margin]. The limits
// are inclusive and formed in ints; the comparisons stay in double. Written as "inside" so
// that a position that is not a number fails.
inline bool inside_image(double u, double v, int width, int height, int margin) {
  const int u_max = width - margin;
  const int v_max = height - margin;
  return u >= margin && u <= u_max && v >= margin && v <= v_max;
}

// True when `vertex` (mesh frame) lies in front of the camera of `cam_from_mesh` (camera-frame
// Z > 0) and projects inside the image with `margin` as inside_image says. A point behind the
// camera would project mirrored into the image; it is not seen there.
inline bool projects_inside_image(const Eigen::Matrix4d& cam_from_mesh,
                                  const Eigen::Vector3d& vertex, const Intrinsics& K, int width,
                                  int height, int margin) {
  const Eigen::Vector4d P = cam_from_mesh * Eigen::Vector4d(vertex(0), vertex(1), vertex(2), 1.0);
  Eigen::Vector2d w;
  return project_checked(P.head<3>(), K, w) && inside_image(w(0), w(1), width, height, margin);
}

}  // namespace velunor
