#pragma once

#include <Eigen/Core>

#include "io/types.h"

namespace velunor {

// Clears the flag of every flagged vertex whose pixel (u, v) under `pose` lies outside
// [margin, width - margin] x [margin, height - margin] (limits inclusive, formed in ints).
void cut_border_vertices(const Eigen::MatrixXd& V, const Eigen::Matrix4d& pose, VertexFlags& flags,
                         const Intrinsics& intrinsic_params, int width, int height, int margin);

}  // namespace velunor
