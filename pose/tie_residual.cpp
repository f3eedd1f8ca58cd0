/*
 * Turns the reprojection errors of a view's tie points into a robust cost and normal equations
 * that can be added to the photometric ones. anchor_terms drives the sequence: lengths at the
 * current pose give the kernel, the kernel gives the terms, and their trace against the
 * photometric one gives the factor applied to them. Both the length pass and the term pass go
 * through tie_residual, so they leave out the same points.
 */
#include "pose/tie_residual.h"

#include <cmath>

namespace velunor {
namespace {

// e and, when J is given, de/dxi (2 x 6) of point k; false when the point lies behind the
// camera.
bool tie_residual(const ViewTies& ties, int k, const TieCamera& cam, const Eigen::Matrix4d& T,
                  Eigen::Vector2d& e, Eigen::Matrix<double, 2, 6>* J) {
  const Eigen::Vector3d Y = T.topLeftCorner<3, 3>() * ties.points.col(k) + T.topRightCorner<3, 1>();
  // The negated comparison also rejects a NaN depth, and isfinite rejects an infinite one. Neither
  // e nor J is written then.
  if (!(Y(2) > 0.0) || !std::isfinite(Y(2))) return false;
  const double iz = 1.0 / Y(2);
  const Intrinsics& K = cam.K;
  const double u = K.fx * Y(0) * iz + K.cx, v = K.fy * Y(1) * iz + K.cy;
  // The difference is taken in full-size pixels and then scaled: 8 pixels off at sx = 0.25 is an
  // error of 2.
  e << cam.sx * (u - ties.pixels(0, k)), cam.sy * (v - ties.pixels(1, k));
  if (J == nullptr) return true;
  const double a = cam.sx * K.fx * iz, b = cam.sy * K.fy * iz;
  const double c = -a * Y(0) * iz, d = -b * Y(1) * iz;
  // s * Ju_g, then the rotation columns: each row m of it times -[Y]x.
  J->leftCols<3>() << a, 0, c, 0, b, d;
  // Row m times -[Y]x equals the cross product Y x m, written out here.
  for (int r = 0; r < 2; ++r) {
    const double m0 = (*J)(r, 0), m1 = (*J)(r, 1), m2 = (*J)(r, 2);
    (*J)(r, 3) = m2 * Y(1) - m1 * Y(2);
    (*J)(r, 4) = m0 * Y(2) - m2 * Y(0);
    (*J)(r, 5) = m1 * Y(0) - m0 * Y(1);
  }
  return true;
}

}  // namespace

void tie_residual_lengths(const ViewTies& ties, const TieCamera& camera,
                          const Eigen::Matrix4d& cam_from_mesh, std::vector<double>& lengths) {
  lengths.clear();
  Eigen::Vector2d e;
  for (int k = 0; k < ties.size(); ++k)
    if (tie_residual(ties, k, camera, cam_from_mesh, e, nullptr)) lengths.push_back(e.norm());
}

TieTerms tie_terms(const ViewTies& ties, const TieCamera& camera,
                   const Eigen::Matrix4d& cam_from_mesh, const RobustKernel& kernel,
                   bool with_jacobian) {
  TieTerms t;
  Eigen::Vector2d e;
  Eigen::Matrix<double, 2, 6> J;
  for (int k = 0; k < ties.size(); ++k) {
    if (!tie_residual(ties, k, camera, cam_from_mesh, e, with_jacobian ? &J : nullptr)) {
      // Points behind the camera still pay, so costs at different poses cover the same number of
      // points.
      t.cost += kernel.outside_cost();
      continue;
    }
    ++t.measured;
    const double length = e.norm();
    t.cost += kernel.cost(length);
    if (!with_jacobian) continue;
    const double w = kernel.weight(length);
    t.H.noalias() += w * J.transpose() * J;
    // Subtracting makes g the negative gradient, so solving H x = g gives a descent step.
    t.g.noalias() -= w * J.transpose() * e;
  }
  return t;
}

RobustKernel tie_kernel(std::vector<double>& lengths) {
  // A median of 2 gives a threshold of 6; a median of 0.2 would give 0.6 and is raised to 1.
  return kernel_from_lengths(RobustLoss::huber, lengths, 3.0, 1.0);
}

double tie_scale(double weight, const Matrix6d& photometric_H, const Matrix6d& tie_H) {
  const double tie = tie_H.trace();
  // Written so that a NaN trace or weight also yields 0.
  if (!(tie > 0.0) || !(weight > 0.0)) return 0.0;
  return weight * photometric_H.trace() / tie;
}

TieTerms anchor_terms(const TieAnchor& anchor, const Eigen::Matrix4d& cam_from_mesh,
                      const Matrix6d& photometric_H, RobustKernel& kernel, double& scale) {
  // Set before the early returns, which leave kernel untouched; a zero scale tells the caller not
  // to use it.
  scale = 0.0;
  if (!anchor.active()) return {};
  std::vector<double> lengths;
  tie_residual_lengths(*anchor.ties, anchor.camera, cam_from_mesh, lengths);
  // active() counts all ties, whereas this counts those in front of the camera at this pose.
  if (lengths.size() < static_cast<std::size_t>(kMinViewTies)) return {};
  kernel = tie_kernel(lengths);
  TieTerms t = tie_terms(*anchor.ties, anchor.camera, cam_from_mesh, kernel, true);
  scale = tie_scale(anchor.weight, photometric_H, t.H);
  // H, g and cost share one factor so that they describe the same objective. A cost from tie_terms
  // at another pose compares with this one only under the same kernel and scale.
  t.H *= scale;
  t.g *= scale;
  t.cost *= scale;
  return t;
}

}  // namespace velunor
