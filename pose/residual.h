#pragma once
// Photometric residual of one view and its Jacobian with respect to a pose increment.
//
// For each visible vertex p: r = C(p) - I(pi(Tx * pose * p)), with Tx the first-order rigid
// increment of x = (a, b, c, alpha, beta, gama) applied on the left (camera frame). By the
// chain rule at x = 0: dr/dx = -JI_u * Ju_g * Jg_Tx, where JI_u is the raw Sobel response of
// GradientImage as it is, without kSobelToDerivative: the printed errors depend on that scale.

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "camera/intrinsics.h"
#include "camera/vertex_flags.h"
#include "image/gradient_image.h"

namespace velunor {

using Matrix36d = Eigen::Matrix<double, 3, 6>;
using Matrix23d = Eigen::Matrix<double, 2, 3>;
using Matrix32d = Eigen::Matrix<double, 3, 2>;
using Vector6d = Eigen::Matrix<double, 6, 1>;
using Matrix6d = Eigen::Matrix<double, 6, 6>;
using MatrixX6d = Eigen::Matrix<double, Eigen::Dynamic, 6>;

// The increment matrix Tx of x = (a, b, c, alpha, beta, gama).
Eigen::Matrix4d increment_matrix(const Vector6d& x);

// d(Tx * g)/dx at x = 0 (uses g(0..2), camera frame).
Matrix36d transform_jacobian(const Eigen::Vector4d& g);

// d(u, v)/d(X, Y, Z) of the pinhole projection at the camera-frame point (X, Y, Z).
Matrix23d projection_jacobian(double X, double Y, double Z, const Intrinsics& intrinsic_params);

// Row c = (d/du, d/dv) of channel c, sampled bilinearly from the view's gradient images.
Matrix32d sample_image_gradient(const GradientImage& view, double u, double v);

// The flagged vertices of V (n x 3) and their colours C (n x 3), in increasing index, as
// columns: points and colors become 3 x (number of set flags).
void gather_visible(const Eigen::MatrixXd& V, const Eigen::MatrixXd& C, const VertexFlags& visible,
                    Eigen::Matrix3Xd& points, Eigen::Matrix3Xd& colors);

// The in-image test of all_points_inside_image asked of a pass over the same points: whether
// every point lies in front of the camera and projects inside a width x height image with
// `margin`. The pass sets `inside`.
struct InsideQuery {
  int width = 0;
  int height = 0;
  int margin = 0;
  bool inside = false;
};

// The Gauss-Newton normal equations of one view at `cam_from_mesh` over gathered vertices
// (3 x k, mesh frame) and their colours, in one pass without storing J_r: JtJ = J_r^T J_r and
// g = -J_r^T r, with r and J_r the per-vertex residual rows stacked in column order, summed in
// chunks of vertices (see NormalEquations): equal to the stacked products up to rounding.
// Returns the view error, bit for bit the sum of the per-vertex residual
// lengths |r_p| in column order.
// With `query`, also answers it from the pass's own projections.
double accumulate_normal_equations(const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors,
                                   const GradientImage& view, const Eigen::Matrix4d& cam_from_mesh,
                                   const Intrinsics& intrinsic_params, Matrix6d& JtJ, Vector6d& g,
                                   InsideQuery* query = nullptr);

// The same pass one vertex at a time, on any processor; accumulate_normal_equations takes four
// at a time where the processor can, with the same bits.
double accumulate_normal_equations_one_by_one(const Eigen::Matrix3Xd& points,
                                              const Eigen::Matrix3Xd& colors,
                                              const GradientImage& view,
                                              const Eigen::Matrix4d& cam_from_mesh,
                                              const Intrinsics& intrinsic_params, Matrix6d& JtJ,
                                              Vector6d& g, InsideQuery* query = nullptr);

}  // namespace velunor
