#pragma once
// The normal-equation pass of a refinement step four vertices at a time, with AVX2.

#include <Eigen/Core>

#include "camera/intrinsics.h"
#include "image/gradient_image.h"
#include "pose/residual.h"

namespace velunor {

// Whether this processor runs accumulate_normal_equations_avx2.
bool avx2_available();

// accumulate_normal_equations for a view whose image and gradients share one non-empty size,
// with every bit of its results: each lane of a register follows one vertex through the same
// operations in the same order, and the vertices' terms are added in vertex order. Call only
// where avx2_available().
double accumulate_normal_equations_avx2(const Eigen::Matrix3Xd& points,
                                        const Eigen::Matrix3Xd& colors, const GradientImage& view,
                                        const Eigen::Matrix4d& cam_from_mesh,
                                        const Intrinsics& intrinsic_params, Matrix6d& JtJ,
                                        Vector6d& g, InsideQuery* query = nullptr);

}  // namespace velunor
