#pragma once
// The robust photometric terms of one view at one pyramid level.
//
// For a mesh point p with target colour c (the vertex colour times the view's gains):
//   r(xi) = c - I(pi(K, exp(xi) * cam_from_mesh * p)),
// with exp the SE(3) exponential of a twist applied on the left (camera frame). At xi = 0
//   dr/dxi = -JI_u * Ju_g * [I | -[X]x],
// X = cam_from_mesh * p, JI_u the image's derivatives per pixel of the level (Sobel / 8), Ju_g the
// pinhole derivative with the level's focal lengths. The loss is a robust kernel of |r|.

#include <Eigen/Core>
#include <vector>

#include "camera/rigid3.h"
#include "image/image_pyramid.h"
#include "numeric/robust_loss.h"
#include "pose/residual.h"

namespace velunor {

// Residual (3) and its Jacobian (3 x 6) of one point; false (nothing written) when the point
// lies behind the camera or projects outside the level image less kImageMargin.
bool robust_vertex_residual(const Eigen::Vector3d& p, const Eigen::Vector3d& color,
                            const PyramidLevel& level, const Rigid3d& cam_from_mesh,
                            Eigen::Vector3d& r, Matrix36d* J);

// Sums over points (3 x k, mesh frame) and colours (3 x k, image channel order).
struct RobustTerms {
  Matrix6d H = Matrix6d::Zero();  // sum of w J^T J
  Vector6d g = Vector6d::Zero();  // -sum of w J^T r
  double cost = 0;                // sum of rho(|r|), outside points at the kernel's ceiling
  double length_sum = 0;          // sum of |r| over measured points
  int measured = 0;               // points inside the image
  int outside = 0;                // points that could not be measured
};

// The lengths |r| of the measured points at `cam_from_mesh`, for the kernel's scale: those
// robust_terms gives.
void residual_lengths(const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors,
                      const PyramidLevel& level, const Rigid3d& cam_from_mesh,
                      std::vector<double>& lengths);

// The robust cost at `cam_from_mesh`, with the normal equations when `with_jacobian`. When
// `lengths` is given it receives |r| of the measured points, in point order.
// Each measured point p adds w_p J_p^T J_p and w_p J_p^T r_p, w_p = kernel.weight(|r_p|), when
// w_p > 0 (or is not a number); the sums go in chunks of NormalEquations::kChunkVertices
// points of the input (measured or not, weighted or not), as NormalEquations sums them, so
// that they depend on the points and their order only. cost and length_sum are plain sums in
// point order. Four points at a time where the processor has AVX2 (robust_terms_avx2), with
// the bits of robust_terms_one_by_one.
RobustTerms robust_terms(const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors,
                         const PyramidLevel& level, const Rigid3d& cam_from_mesh,
                         const RobustKernel& kernel, bool with_jacobian,
                         std::vector<double>* lengths = nullptr);

// The same pass one point at a time, on any processor.
RobustTerms robust_terms_one_by_one(const Eigen::Matrix3Xd& points,
                                    const Eigen::Matrix3Xd& colors, const PyramidLevel& level,
                                    const Rigid3d& cam_from_mesh, const RobustKernel& kernel,
                                    bool with_jacobian, std::vector<double>* lengths = nullptr);

}  // namespace velunor
