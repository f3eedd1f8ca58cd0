/*
 * Compares mesh colours with a view's image at one pyramid level and sums the differences into a
 * robust cost and, on request, weighted normal equations. robust_terms chooses between the AVX2
 * pass and the scalar loop, which must agree bit for bit, so a change to the arithmetic of one has
 * to be made in the other. In the loop a point is projected, sampled, measured and weighted before
 * its gradients are read.
 */
#include "pose/robust_residual.h"

#include <cassert>
#include <cmath>

#include "camera/projection.h"
#include "image/sample_bilinear.h"
#include "pose/normal_equations.h"
#include "pose/robust_residual_avx2.h"
#include "pose/robust_vertex.h"

namespace velunor {

bool robust_vertex_residual(const Eigen::Vector3d& p, const Eigen::Vector3d& color,
                            const PyramidLevel& level, const Rigid3d& cam_from_mesh,
                            Eigen::Vector3d& r, Matrix36d* J) {
  const RobustProjection b = project_robust(p.data(), cam_from_mesh, level, false);
  if (!b.measured) return false;
  r = color - sample_footprint(level.image, b.f);
  if (J == nullptr) return true;
  const Eigen::Vector3d gu = kSobelToDerivative * sample_footprint(level.grad_x, b.f);
  const Eigen::Vector3d gv = kSobelToDerivative * sample_footprint(level.grad_y, b.f);
  photometric_jacobian(b.X, b.Y, b.Z, gu.data(), gv.data(), level.K, J->data());
  return true;
}

void residual_lengths(const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors,
                      const PyramidLevel& level, const Rigid3d& cam_from_mesh,
                      std::vector<double>& lengths) {
  // The default kernel shapes only the cost, which is dropped here; the lengths do not depend on
  // it.
  robust_terms(points, colors, level, cam_from_mesh, RobustKernel(), false, &lengths);
}

RobustTerms robust_terms(const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors,
                         const PyramidLevel& level, const Rigid3d& cam_from_mesh,
                         const RobustKernel& kernel, bool with_jacobian,
                         std::vector<double>* lengths) {
  // One footprint, formed from the image size, serves the gradients too, and the AVX2 pass
  // requires equal sizes for that. Without a Jacobian the gradients are not read, so their sizes
  // do not matter.
  const bool one_footprint = !with_jacobian || (level.image.size == level.grad_x.size &&
                                                level.image.size == level.grad_y.size);
  if (one_footprint && avx2_available())
    return robust_terms_avx2(points, colors, level, cam_from_mesh, kernel, with_jacobian,
                             lengths);
  return robust_terms_one_by_one(points, colors, level, cam_from_mesh, kernel, with_jacobian,
                                 lengths);
}

RobustTerms robust_terms_one_by_one(const Eigen::Matrix3Xd& points,
                                    const Eigen::Matrix3Xd& colors, const PyramidLevel& level,
                                    const Rigid3d& cam_from_mesh, const RobustKernel& kernel,
                                    bool with_jacobian, std::vector<double>* lengths) {
  assert(points.cols() == colors.cols());
  RobustTerms t;
  if (lengths != nullptr) {
    lengths->clear();
    // An upper bound: unmeasured points append nothing, so an index into lengths is not a point
    // index.
    lengths->reserve(static_cast<std::size_t>(points.cols()));
  }
  const double outside_cost = kernel.outside_cost();
  NormalEquations equations;
  const double* point = points.data();
  const double* color = colors.data();
  for (Eigen::Index k = 0; k < points.cols(); ++k, point += 3, color += 3) {
    const RobustProjection b = project_robust(point, cam_from_mesh, level, with_jacobian);
    if (!b.measured) {
      ++t.outside;
      t.cost += outside_cost;
      // Skipped points still take a place in their chunk, so chunk borders follow input position
      // and not visibility.
      equations.skip();
      continue;
    }
    const Eigen::Vector3d I = sample_footprint(level.image, b.f);
    const double r[3] = {color[0] - I(0), color[1] - I(1), color[2] - I(2)};
    // The grouping (r0 + r1) + r2 of the squares matches the AVX2 pass; regrouping could change
    // the last bits.
    const double e = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (lengths != nullptr) lengths->push_back(e);
    ++t.measured;
    t.length_sum += e;
    t.cost += kernel.cost(e);
    if (!with_jacobian) continue;
    const double w = kernel.weight(e);
    // A NaN weight fails this test and reaches the sums. A zero weight, as Tukey gives for e >= c,
    // saves the gradient sampling, though the point is already counted and costed.
    if (w <= 0.0) {
      equations.skip();
      continue;
    }
    const Eigen::Vector3d gu = kSobelToDerivative * sample_footprint(level.grad_x, b.f);
    const Eigen::Vector3d gv = kSobelToDerivative * sample_footprint(level.grad_y, b.f);
    double J[18], WJ[18];
    photometric_jacobian(b.X, b.Y, b.Z, gu.data(), gv.data(), level.K, J);
    // Only one factor carries w, so the products hold w once, not squared.
    for (int i = 0; i < 18; ++i) WJ[i] = w * J[i];
    equations.add_weighted(WJ, J, r);
  }
  if (with_jacobian) equations.finish(t.H, t.g);
  return t;
}

}  // namespace velunor
