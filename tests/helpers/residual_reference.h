#pragma once
// The stacked photometric residual of a view and its Jacobian, as whole matrices: the form
// the on-the-fly normal equations and the refinement are checked against.

#include <Eigen/Core>

#include "pose/residual.h"

namespace velunor::test {

// Residual r_p = c - I(pi(cam_from_mesh * p)) (3) and its Jacobian rows J_r_p (3 x 6) of one
// vertex at p (mesh frame, homogeneous) with colour c (the view's channel order), sampling the
// view's float image and gradients one image at a time. Returns the residual's length: the
// per-vertex form the library's passes must reproduce bit for bit.
double vertex_residual(const Eigen::Vector4d& p, const Eigen::Vector3d& c,
                       const GradientImage& view, const Eigen::Matrix4d& cam_from_mesh,
                       const Intrinsics& intrinsic_params, Eigen::Vector3d& r_p, Matrix36d& J_r_p);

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
