/*
 * Turns the flagged vertices of a view into the 6 x 6 normal equations of a pose step and the
 * photometric view error. gather_visible packs vertices and colours into matching columns, which
 * accumulate_normal_equations passes to either the AVX2 pass or the one-at-a-time pass. The latter
 * projects each vertex, samples the image and both gradients there, and adds the residual and its
 * Jacobian to a running NormalEquations that is written out at the end.
 */
#include "pose/residual.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "camera/projection.h"
#include "image/sample_bilinear.h"
#include "pose/normal_equations.h"
#include "pose/photometric_jacobian.h"
#include "pose/projected_vertex.h"
#include "pose/residual_avx2.h"

namespace velunor {

// The rotation columns are the unit axes crossed with g: g = (0, 0, 2) gives (2, 0, 0) for the
// second one, as turning about y moves that point along x.
Matrix36d transform_jacobian(const Eigen::Vector4d& g) {
  Matrix36d Jg_Tx;
  Jg_Tx << 1, 0, 0, 0, g(2), -g(1),
           0, 1, 0, -g(2), 0, g(0),
           0, 0, 1, g(1), -g(0), 0;
  return Jg_Tx;
}

// Z must not be zero. With fx = 500, X = 1 and Z = 2, du/dX is 250 and du/dZ is -125.
Matrix23d projection_jacobian(double X, double Y, double Z, const Intrinsics& K) {
  const double fx = K.fx, fy = K.fy;
  Matrix23d Ju_g;
  Ju_g << fx / Z, 0, (-X * fx) / (Z * Z),
          0, fy / Z, (-Y * fy) / (Z * Z);
  return Ju_g;
}

Matrix32d sample_image_gradient(const GradientImage& view, double u, double v) {
  const Eigen::Vector3d J_I_ux = sample_bilinear(view.grad_x, u, v);
  const Eigen::Vector3d J_I_uy = sample_bilinear(view.grad_y, u, v);
  Matrix32d JI_u;
  JI_u.col(0) = J_I_ux;
  JI_u.col(1) = J_I_uy;
  return JI_u;
}

// Counts first so that both matrices are sized once, then fills them. Flags 0, 1, 1, 0, 1 give
// three columns holding vertices 1, 2 and 4.
void gather_visible(const Eigen::MatrixXd& V, const Eigen::MatrixXd& C, const VertexFlags& visible,
                    Eigen::Matrix3Xd& points, Eigen::Matrix3Xd& colors) {
  const std::size_t n = visible.size();
  Eigen::Index count = 0;
  for (std::size_t vi = 0; vi < n; ++vi) count += visible[vi] ? 1 : 0;
  points.resize(3, count);
  colors.resize(3, count);
  Eigen::Index k = 0;
  for (std::size_t vi = 0; vi < n; ++vi) {
    if (!visible[vi]) continue;
    const Eigen::Index i = static_cast<Eigen::Index>(vi);
    assert(i < V.rows() && i < C.rows());
    points.col(k) << V(i, 0), V(i, 1), V(i, 2);
    colors.col(k) << C(i, 0), C(i, 1), C(i, 2);
    ++k;
  }
}

double accumulate_normal_equations(const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors,
                                   const GradientImage& view, const Eigen::Matrix4d& cam_from_mesh,
                                   const Intrinsics& intrinsic_params, Matrix6d& JtJ, Vector6d& g,
                                   InsideQuery* query) {
  const cv::Mat& image = view.image;
  // One footprint can serve all three images only when they are equal in size and not empty. The
  // AVX2 pass requires that, so anything else takes the scalar route.
  const bool one_footprint = image.cols > 0 && image.rows > 0 &&
                             image.size == view.grad_x.size && image.size == view.grad_y.size;
  if (one_footprint && avx2_available())
    return accumulate_normal_equations_avx2(points, colors, view, cam_from_mesh, intrinsic_params,
                                            JtJ, g, query);
  return accumulate_normal_equations_one_by_one(points, colors, view, cam_from_mesh,
                                                intrinsic_params, JtJ, g, query);
}

double accumulate_normal_equations_one_by_one(const Eigen::Matrix3Xd& points,
                                              const Eigen::Matrix3Xd& colors,
                                              const GradientImage& view,
                                              const Eigen::Matrix4d& cam_from_mesh,
                                              const Intrinsics& intrinsic_params, Matrix6d& JtJ,
                                              Vector6d& g, InsideQuery* query) {
  assert(points.cols() == colors.cols());
  bool inside = true;
  const cv::Mat& image = view.image;
  const bool one_footprint = image.cols > 0 && image.rows > 0 &&
                             image.size == view.grad_x.size && image.size == view.grad_y.size;
  const Intrinsics& K = intrinsic_params;
  double error = 0.0;
  NormalEquations equations;
  const Eigen::Index count = points.cols();
  const double* point = points.data();
  const double* color = colors.data();

  // Positions of a batch of vertices first, their pixels requested (project_and_request).
  constexpr int kBatch = 32;
  ProjectedVertex batch[kBatch];
  for (Eigen::Index start = 0; start < count; start += kBatch) {
    const int n = static_cast<int>(std::min<Eigen::Index>(kBatch, count - start));
    // point stays at the batch's first vertex during this loop and moves on only in the next one,
    // hence the 3 * i offset.
    for (int i = 0; i < n; ++i)
      batch[i] = project_and_request(point + 3 * i, cam_from_mesh, K, view, one_footprint, query,
                                     inside);
    for (int i = 0; i < n; ++i, point += 3, color += 3) {
      const ProjectedVertex& b = batch[i];
      Eigen::Vector3d I;
      Matrix32d JI_u;
      if (one_footprint) {
        I = sample_footprint(image, b.f);
        JI_u.col(0) = sample_footprint(view.grad_x, b.f);
        JI_u.col(1) = sample_footprint(view.grad_y, b.f);
      } else {
        I = sample_bilinear(image, b.u, b.v);
        JI_u = sample_image_gradient(view, b.u, b.v);
      }
      const double r[3] = {color[0] - I(0), color[1] - I(1), color[2] - I(2)};
      // The returned error adds plain lengths, not squares: r = (0.3, 0, 0.4) adds 0.5. The normal
      // equations below belong to the squared residuals.
      error += std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);

      const double gu[3] = {JI_u(0, 0), JI_u(1, 0), JI_u(2, 0)};
      const double gv[3] = {JI_u(0, 1), JI_u(1, 1), JI_u(2, 1)};
      double J[18];  // column-major 3 x 6
      photometric_jacobian(b.X, b.Y, b.Z, gu, gv, K, J);
      equations.add(J, r);
    }
  }
  equations.finish(JtJ, g);
  // inside began as true, so a pass over no vertices answers true.
  if (query != nullptr) query->inside = inside;
  return error;
}

}  // namespace velunor
