#pragma once
// A camera's parameters unpacked once into fixed places, and COLMAP's distortion equations on
// them, for loops over many points (the undistortion maps run them once per pixel).

#include <Eigen/Core>

#include "camera/camera_model.h"

namespace velunor {

struct Lens {
  CameraModel model = CameraModel::pinhole;
  double fx = 1, fy = 1, cx = 0, cy = 0;  // COLMAP's pixel convention
  // The distortion parameters in COLMAP's order (k; k1 k2; k1 k2 p1 p2; k1 k2 p1 p2 k3 k4 k5
  // k6), zero beyond the model's.
  double k[8] = {};
};

// The lens of `camera`; parameters it lacks count as zero, so that a camera with too few
// is read without going past its vector (camera_problem rejects it anyway).
Lens lens_of(const Camera& camera);

// COLMAP's distortion of the normalized point (u, v) under model M with parameters k: the point
// plus (du, dv), each model's equations written as COLMAP writes them, operation for
// operation. A template so that loops over pixels choose the model once.
template <CameraModel M>
inline Eigen::Vector2d distort_as(const double* k, double u, double v) {
  double du = 0, dv = 0;
  if constexpr (M == CameraModel::simple_radial) {
    const double r2 = u * u + v * v;
    const double radial = k[0] * r2;
    du = u * radial;
    dv = v * radial;
  } else if constexpr (M == CameraModel::radial) {
    const double r2 = u * u + v * v;
    const double radial = k[0] * r2 + k[1] * r2 * r2;
    du = u * radial;
    dv = v * radial;
  } else if constexpr (M == CameraModel::opencv) {
    const double u2 = u * u, uv = u * v, v2 = v * v;
    const double r2 = u2 + v2;
    const double radial = k[0] * r2 + k[1] * r2 * r2;
    du = u * radial + 2.0 * k[2] * uv + k[3] * (r2 + 2.0 * u2);
    dv = v * radial + 2.0 * k[3] * uv + k[2] * (r2 + 2.0 * v2);
  } else if constexpr (M == CameraModel::full_opencv) {
    const double u2 = u * u, uv = u * v, v2 = v * v;
    const double r2 = u2 + v2, r4 = r2 * r2, r6 = r4 * r2;
    const double radial = (1.0 + k[0] * r2 + k[1] * r4 + k[4] * r6) /
                          (1.0 + k[5] * r2 + k[6] * r4 + k[7] * r6);
    du = u * radial + 2.0 * k[2] * uv + k[3] * (r2 + 2.0 * u2) - u;
    dv = v * radial + 2.0 * k[3] * uv + k[2] * (r2 + 2.0 * v2) - v;
  }
  return {u + du, v + dv};
}

// The same for the lens's model, chosen at run time.
inline Eigen::Vector2d distort(const Lens& lens, const Eigen::Vector2d& n) {
  switch (lens.model) {
    case CameraModel::simple_pinhole:
    case CameraModel::pinhole: return n;
    case CameraModel::simple_radial:
      return distort_as<CameraModel::simple_radial>(lens.k, n(0), n(1));
    case CameraModel::radial: return distort_as<CameraModel::radial>(lens.k, n(0), n(1));
    case CameraModel::opencv: return distort_as<CameraModel::opencv>(lens.k, n(0), n(1));
    case CameraModel::full_opencv: break;
  }
  return distort_as<CameraModel::full_opencv>(lens.k, n(0), n(1));
}

// The normalized point that `distort` takes to d, by damped Newton steps from d itself.
Eigen::Vector2d undistort(const Lens& lens, const Eigen::Vector2d& d);

}  // namespace velunor
