#pragma once
// The robust pass of one view at one pyramid level four points at a time, with AVX2.

#include <Eigen/Core>
#include <vector>

#include "pose/residual_avx2.h"
#include "pose/robust_residual.h"

namespace velunor {

// robust_terms_one_by_one with every bit of its results (H, g, cost, length_sum, the counts
// and the lengths): each lane of a register follows one point through the same operations in
// the same order (the kernel's cost and weight included), and the points' terms are added in
// point order. With `with_jacobian` the level's image and gradients must share one size. Call
// only where avx2_available().
RobustTerms robust_terms_avx2(const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors,
                              const PyramidLevel& level, const Rigid3d& cam_from_mesh,
                              const RobustKernel& kernel, bool with_jacobian,
                              std::vector<double>* lengths = nullptr);

}  // namespace velunor
