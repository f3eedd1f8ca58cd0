/*
 * Computes the photometric residual and its pose Jacobian plainly, one vertex at a time, as a
 * yardstick for faster code. Each flagged vertex is moved into the camera frame, projected, and
 * compared with the image sampled there, and its three rows are then stacked into the caller's
 * matrices.
 */
#include "helpers/residual_reference.h"

#include <cassert>
#include <cmath>

#include "camera/projection.h"
#include "image/sample_bilinear.h"

namespace velunor::test {

double vertex_residual(const Eigen::Vector4d& p, const Eigen::Vector3d& c,
                       const GradientImage& view, const Eigen::Matrix4d& cam_from_mesh,
                       const Intrinsics& intrinsic_params, Eigen::Vector3d& r_p, Matrix36d& J_r_p) {
  const Eigen::Vector4d g = cam_from_mesh * p;
  const Eigen::Vector2d w = project_camera_point(g(0), g(1), g(2), intrinsic_params);
  const Eigen::Vector3d I = sample_bilinear(view.image, w(0), w(1));
  const Matrix32d JI_u = sample_image_gradient(view, w(0), w(1));
  r_p = Eigen::Vector3d(c(0) - I(0), c(1) - I(1), c(2) - I(2));
  // Taken at the camera-frame point g, not at p. The chain multiplies 3x2 by 2x3 by 3x6, which
  // gives the 3x6 block.
  const Matrix36d Jg_Tx = transform_jacobian(g);
  const Matrix23d Ju_g = projection_jacobian(g(0), g(1), g(2), intrinsic_params);
  // The residual subtracts the image colour, hence the minus.
  J_r_p = (-JI_u) * Ju_g * Jg_Tx;
  // Reordering this sum could change its last bits, which a bit-for-bit comparison would notice.
  return std::sqrt(r_p(0) * r_p(0) + r_p(1) * r_p(1) + r_p(2) * r_p(2));
}

double compute_residual_and_jacobian(const Eigen::MatrixXd& V, const Eigen::MatrixXd& C,
                                     const VertexFlags& visible, const GradientImage& view,
                                     const Eigen::Matrix4d& pose,
                                     const Intrinsics& intrinsic_params, Eigen::VectorXd& r,
                                     MatrixX6d& J_r) {
  double error = 0.0;
  // Counts rows, not vertices: if only vertices 1 and 4 are flagged, they fill rows 0-2 and 3-5.
  Eigen::Index k = 0;
  for (std::size_t vi = 0; vi < visible.size(); ++vi) {
    if (!visible[vi]) continue;
    const Eigen::Index i = static_cast<Eigen::Index>(vi);
    assert(i < V.rows() && i < C.rows() && k + 2 < r.rows() && k + 2 < J_r.rows());
    Eigen::Vector3d r_p;
    Matrix36d J_r_p;
    // Lengths are added, not squares: residuals (3, 4, 0) and (0, 0, 2) give 5 + 2 = 7.
    error += vertex_residual(Eigen::Vector4d(V(i, 0), V(i, 1), V(i, 2), 1.0),
                             Eigen::Vector3d(C(i, 0), C(i, 1), C(i, 2)), view, pose,
                             intrinsic_params, r_p, J_r_p);
    r.segment<3>(k) = r_p;
    J_r.middleRows<3>(k) = J_r_p;
    k += 3;
  }
  return error;
}

}  // namespace velunor::test
