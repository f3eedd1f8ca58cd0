#include "pose/robust_residual.h"

#include <cmath>

#include "camera/projection.h"
#include "image/sample_bilinear.h"

namespace velunor {

bool robust_vertex_residual(const Eigen::Vector3d& p, const Eigen::Vector3d& color,
                            const PyramidLevel& level, const Rigid3d& cam_from_mesh,
                            Eigen::Vector3d& r, Matrix36d* J) {
  const Eigen::Vector3d X = cam_from_mesh * p;
  const Intrinsics& K = level.K;
  const cv::Mat& image = level.image;
  Eigen::Vector2d uv;
  if (!project_checked(X, K, uv) ||
      !inside_image(uv(0), uv(1), image.cols, image.rows, kImageMargin))
    return false;
  const BilinearFootprint f = bilinear_footprint(image.cols, image.rows, uv(0), uv(1));
  r = color - sample_footprint(image, f);
  if (J == nullptr) return true;
  Matrix32d JI_u;
  JI_u.col(0) = kSobelToDerivative * sample_footprint(level.grad_x, f);
  JI_u.col(1) = kSobelToDerivative * sample_footprint(level.grad_y, f);
  const Eigen::Vector4d g(X(0), X(1), X(2), 1.0);
  *J = (-JI_u) * projection_jacobian(X(0), X(1), X(2), K) * transform_jacobian(g);
  return true;
}

void residual_lengths(const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors,
                      const PyramidLevel& level, const Rigid3d& cam_from_mesh,
                      std::vector<double>& lengths) {
  lengths.clear();
  lengths.reserve(static_cast<std::size_t>(points.cols()));
  Eigen::Vector3d r;
  for (Eigen::Index k = 0; k < points.cols(); ++k)
    if (robust_vertex_residual(points.col(k), colors.col(k), level, cam_from_mesh, r, nullptr))
      lengths.push_back(r.norm());
}

RobustTerms robust_terms(const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors,
                         const PyramidLevel& level, const Rigid3d& cam_from_mesh,
                         const RobustKernel& kernel, bool with_jacobian,
                         std::vector<double>* lengths) {
  RobustTerms t;
  Eigen::Vector3d r;
  Matrix36d J;
  if (lengths != nullptr) lengths->clear();
  for (Eigen::Index k = 0; k < points.cols(); ++k) {
    if (!robust_vertex_residual(points.col(k), colors.col(k), level, cam_from_mesh, r,
                                with_jacobian ? &J : nullptr)) {
      ++t.outside;
      t.cost += kernel.outside_cost();
      continue;
    }
    const double e = r.norm();
    if (lengths != nullptr) lengths->push_back(e);
    ++t.measured;
    t.length_sum += e;
    t.cost += kernel.cost(e);
    if (!with_jacobian) continue;
    const double w = kernel.weight(e);
    if (w <= 0.0) continue;
    t.H.noalias() += w * J.transpose() * J;
    t.g.noalias() -= w * J.transpose() * r;
  }
  return t;
}

}  // namespace velunor
