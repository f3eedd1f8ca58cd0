#pragma once
// The stacked photometric residual of a view and its Jacobian, as whole matrices: the form
// the on-the-fly normal equations and the refinement are checked against.

#include <Eigen/Core>

#include "pose/residual.h"

namespace velunor::test {

// Fills r (3k) and J_r (3k x 6) with the vertex_residual rows of the k vertices of V (n x 3,
// mesh frame) flagged in `visible`, in increasing index, with their colours C (n x 3), and
// returns the view error: the sum of the per-vertex residual lengths. `pose` maps mesh to
// camera. r and J_r must already have 3k rows.
double compute_residual_and_jacobian(const Eigen::MatrixXd& V, const Eigen::MatrixXd& C,
                                     const VertexFlags& visible, const GradientImage& view,
                                     const Eigen::Matrix4d& pose,
                                     const Intrinsics& intrinsic_params, Eigen::VectorXd& r,
                                     MatrixX6d& J_r);

}  // namespace velunor::test
