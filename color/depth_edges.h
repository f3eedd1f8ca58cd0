#pragma once
// Depth discontinuities of a view's depth render, and the vertices that lie near them.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <vector>

#include "camera/intrinsics.h"
#include "camera/vertex_flags.h"

namespace velunor {

// A CV_8UC1 mask (rows from the top) of the pixels within `radius` pixels of a depth
// discontinuity: a 3 x 3 neighbourhood whose camera distances differ by more than
// `jump` (mesh units), the background counting as infinitely far. `window_depth` holds
// width x height window depths (0..1, bottom row first, 1 = nothing drawn) of a render with
// near and far planes z_near, z_far.
cv::Mat depth_edge_mask(const std::vector<float>& window_depth, int width, int height,
                        double z_near, double z_far, double jump, int radius);

// Clears in `flags` every vertex of V (n x 3) whose pixel under `pose` and K (full scale)
// falls on the mask; the rest stay as they are.
void clear_vertices_on_mask(const Eigen::MatrixXd& V, const Eigen::Matrix4d& pose,
                            const Intrinsics& K, const cv::Mat& mask, VertexFlags& flags);

}  // namespace velunor
