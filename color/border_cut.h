#pragma once

#include <Eigen/Core>

#include "camera/intrinsics.h"
#include "camera/vertex_flags.h"

namespace velunor {

// Clears the flag of every flagged vertex of V (n x 3, mesh frame) whose pixel under
// `cam_from_mesh` is not inside_image with `margin` (limits inclusive, formed in ints; a
// position that is not a number is cut). No depth test: a vertex behind the camera is judged
// by its mirrored pixel.
void cut_border_vertices(const Eigen::MatrixXd& V, const Eigen::Matrix4d& cam_from_mesh,
                         VertexFlags& flags, const Intrinsics& intrinsic_params, int width,
                         int height, int margin);

}  // namespace velunor
