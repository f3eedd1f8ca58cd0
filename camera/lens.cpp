#include "camera/lens.h"

#include <Eigen/LU>
#include <algorithm>

namespace velunor {

Lens lens_of(const Camera& camera) {
  Lens lens;
  lens.model = camera.model;
  const std::vector<double>& p = camera.params;
  const auto at = [&p](size_t i) { return i < p.size() ? p[i] : 0.0; };
  const bool one_focal = camera.model == CameraModel::simple_pinhole ||
                         camera.model == CameraModel::simple_radial ||
                         camera.model == CameraModel::radial;
  const size_t first_extra = one_focal ? 3 : 4;
  lens.fx = at(0);
  lens.fy = one_focal ? at(0) : at(1);
  lens.cx = at(first_extra - 2);
  lens.cy = at(first_extra - 1);
  const size_t extras = std::min<size_t>(
      8, static_cast<size_t>(std::max(0, camera_model_param_count(camera.model))) - first_extra);
  for (size_t i = 0; i < extras; ++i) lens.k[i] = at(first_extra + i);
  return lens;
}

Eigen::Vector2d undistort(const Lens& lens, const Eigen::Vector2d& d) {
  if (lens.model == CameraModel::simple_pinhole || lens.model == CameraModel::pinhole) return d;
  Eigen::Vector2d x = d;
  Eigen::Vector2d e = distort(lens, x) - d;
  for (int iteration = 0; iteration < 100 && e.squaredNorm() > 0.0; ++iteration) {
    // Central differences: the Jacobian need only be good enough to point the way; the
    // residual itself is exact, so the fixed point is the true inverse.
    const double h = 1e-6 * std::max(1.0, x.cwiseAbs().maxCoeff());
    Eigen::Matrix2d J;
    for (int c = 0; c < 2; ++c) {
      Eigen::Vector2d step = Eigen::Vector2d::Zero();
      step(c) = h;
      J.col(c) = (distort(lens, x + step) - distort(lens, x - step)) / (2.0 * h);
    }
    if (!(std::abs(J.determinant()) > 1e-300)) break;
    const Eigen::Vector2d step = J.partialPivLu().solve(e);
    // Halve the step until the residual shrinks: past a strong lens's fold a full step can
    // overshoot. No shrinking step at all means the residual is at rounding level.
    double t = 1.0;
    bool improved = false;
    for (int halving = 0; halving < 30; ++halving, t *= 0.5) {
      const Eigen::Vector2d x1 = x - t * step;
      const Eigen::Vector2d e1 = distort(lens, x1) - d;
      if (e1.squaredNorm() < e.squaredNorm()) {
        x = x1;
        e = e1;
        improved = true;
        break;
      }
    }
    if (!improved || t * step.norm() <= 1e-16 * (1.0 + x.norm())) break;
  }
  return x;
}

}  // namespace velunor
