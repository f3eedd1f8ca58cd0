#pragma once
// The per-view overlay: the wireframe of the fully visible triangles and the view's index.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <vector>

#include "camera/intrinsics.h"
#include "camera/poses.h"
#include "camera/vertex_flags.h"

namespace velunor {

// Draws the three edges of every triangle of F (m x 3) whose three corners (rows of V, n x 3,
// mesh frame) are visible, projected with `cam_from_mesh` and truncated toward zero, with
// thickness 1 and 8-connected lines.
void draw_visible_wireframe(cv::Mat& image, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                            const Eigen::Matrix4d& cam_from_mesh, const VertexFlags& visible,
                            const Intrinsics& intrinsic_params, const cv::Scalar& color);

// Draws view `view`'s wireframe (its visible triangles under cam_from_mesh) in green and its
// index in magenta at (30, 30), script face, into `photo` (8-bit blue-green-red).
void draw_view_overlay(int view, cv::Mat& photo, const Eigen::MatrixXd& V,
                       const Eigen::MatrixXi& F, const Eigen::Matrix4d& cam_from_mesh,
                       const VertexFlags& visible, const Intrinsics& intrinsic_params);

}  // namespace velunor
