#pragma once
// The saved overlay that lets a user judge alignment: the photograph, the visible wireframe
// thin and translucent, and the mesh's silhouette outline in a contrasting colour.

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "camera/intrinsics.h"
#include "camera/vertex_flags.h"

namespace velunor {

// Blend weight of the wireframe over the photograph: enough to see it, little enough to see
// the texture through it.
constexpr double kWireframeOpacity = 0.35;

// Filled projection of every triangle under `pose` (mesh to camera) whose corners all lie in
// front of the camera: CV_8UC1 of width x height, 255 inside. A triangle within a 2 x 2 pixel
// box sets its corners' pixels only (a pixel of it may stay clear; its neighbours fill it).
cv::Mat mesh_mask(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::Matrix4d& pose,
                  const Intrinsics& intrinsic_params, int width, int height);

// A copy of `photo` (CV_8UC3, blue-green-red, untouched) with the wireframe of the visible
// triangles (all three corners flagged) under `pose` blended in green at kWireframeOpacity,
// one pixel wide, and the outline of mesh_mask drawn opaque in magenta, two pixels wide.
cv::Mat draw_alignment_overlay(const cv::Mat& photo, const Eigen::MatrixXd& V,
                               const Eigen::MatrixXi& F, const Eigen::Matrix4d& pose,
                               const VertexFlags& visible, const Intrinsics& intrinsic_params);

// The 8-bit photograph back from its float copy (CV_32FC3, 0..1, as the image set makes it):
// exactly the pixels loaded, since x / 255 * 255 rounds back to x.
cv::Mat photo_from_float(const cv::Mat& image);

}  // namespace velunor
