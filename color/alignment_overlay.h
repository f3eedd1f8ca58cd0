#pragma once
// The saved overlay that lets a user judge alignment: the photograph, the visible wireframe
// thin and translucent in a shade that stands off the photograph around it, and the mesh's
// silhouette outline one pixel wide at the final pose (solid) and at the start pose (dashed),
// so that a one-pixel error and what the refinement changed both show.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <vector>

#include "camera/intrinsics.h"
#include "camera/vertex_flags.h"

namespace velunor {

// Blend weight of the wireframe over the photograph: enough to see it, little enough to see
// the texture through it.
constexpr double kWireframeOpacity = 0.5;

// The outlines' colours (blue, green, red): far from the greens and browns of most surfaces
// and from each other. Where the two outlines coincide the start's dashes alternate with the
// final's colour.
inline const cv::Vec3b kFinalOutlineColor(255, 0, 255);  // magenta
inline const cv::Vec3b kStartOutlineColor(255, 255, 0);  // cyan
// The start outline's dash: kDashOn pixels drawn, then kDashOff left, along the outline.
constexpr int kDashOn = 4;
constexpr int kDashOff = 3;

// Filled projection of every triangle under `pose` (mesh to camera) whose corners all lie in
// front of the camera: CV_8UC1 of width x height, 255 inside. A triangle within a 2 x 2 pixel
// box sets its corners' pixels only (a pixel of it may stay clear; its neighbours fill it).
cv::Mat mesh_mask(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::Matrix4d& pose,
                  const Intrinsics& intrinsic_params, int width, int height);

// The pixels of the outlines of mesh_mask (each outer and hole boundary, one pixel wide, the
// mask's own boundary pixels), in order along each outline.
std::vector<std::vector<cv::Point>> mesh_outlines(const cv::Mat& mask);

// A copy of `photo` (CV_8UC3, blue-green-red, untouched) with
// - the wireframe of the visible triangles (all three corners flagged) under `pose`, one pixel
//   wide, blended at kWireframeOpacity in black where the photograph around the pixel is
//   light and in white where it is dark;
// - the outline of mesh_mask under `start_pose` dashed in kStartOutlineColor and under `pose`
//   solid in kFinalOutlineColor, one pixel wide, opaque, the start's dashes on top;
// - a small legend in the bottom-left corner, and in the top-right corner the neighbourhood
//   of the largest step between the two outlines magnified (nearest neighbour), framed,
//   with the factor and the step in pixels, when the image has room for them.
// Poses are cam_from_mesh.
cv::Mat draw_alignment_overlay(const cv::Mat& photo, const Eigen::MatrixXd& V,
                               const Eigen::MatrixXi& F, const Eigen::Matrix4d& pose,
                               const Eigen::Matrix4d& start_pose, const VertexFlags& visible,
                               const Intrinsics& intrinsic_params);

// The 8-bit photograph back from its float copy (CV_32FC3, 0..1, as the image set makes it):
// exactly the pixels loaded, since x / 255 * 255 rounds back to x.
cv::Mat photo_from_float(const cv::Mat& image);

}  // namespace velunor
