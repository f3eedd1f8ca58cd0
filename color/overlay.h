#pragma once
// The per-view overlay: the wireframe of the fully visible triangles and the view's index.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <vector>

#include "io/types.h"

namespace velunor {

// Draws the three edges of every triangle whose three corners are visible, projected with
// `pose` and truncated toward zero, with thickness 1 and 8-connected lines.
void draw_visible_wireframe(cv::Mat& image, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                            const Eigen::Matrix4d& pose, const VertexFlags& visible,
                            const Intrinsics& intrinsic_params, const cv::Scalar& color);

// Draws view `view`'s wireframe in green and its index in magenta at (30, 30), script face,
// into images_rgb[view].
void draw_view_overlay(int view, std::vector<cv::Mat>& images_rgb, const Eigen::MatrixXd& V,
                       const Eigen::MatrixXi& F, const Poses& poses,
                       const std::vector<VertexFlags>& visible_vertices_of_poses,
                       const Intrinsics& intrinsic_params);

}  // namespace velunor
