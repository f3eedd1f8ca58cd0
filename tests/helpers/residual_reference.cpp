#include "helpers/residual_reference.h"

#include <cassert>

namespace velunor::test {

double compute_residual_and_jacobian(const Eigen::MatrixXd& V, const Eigen::MatrixXd& C,
                                     const VertexFlags& visible, const GradientImage& view,
                                     const Eigen::Matrix4d& pose,
                                     const Intrinsics& intrinsic_params, Eigen::VectorXd& r,
                                     MatrixX6d& J_r) {
  double error = 0.0;
  Eigen::Index k = 0;
  for (std::size_t vi = 0; vi < visible.size(); ++vi) {
    if (!visible[vi]) continue;
    const Eigen::Index i = static_cast<Eigen::Index>(vi);
    assert(i < V.rows() && i < C.rows() && k + 2 < r.rows() && k + 2 < J_r.rows());
    Eigen::Vector3d r_p;
    Matrix36d J_r_p;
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
