#pragma once
// Synthetic scenes with known truth for the pose refinement tests.

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "camera/intrinsics.h"
#include "image/gradient_image.h"

namespace velunor::test {

// A bumpy, textured height field seen from `true_pose` (mesh to camera), rendered
// analytically into the view's 640 x 480 float image (blue, green, red in 0..1), with raw
// 3 x 3 Sobel gradient images as the program computes them (no image_rgb). V: grid vertices
// (~0.6 m across, ~1 m away); C: their true colours.
struct TexturedScene {
  Eigen::MatrixXd V, C;
  GradientImage view;
  Eigen::Matrix4d true_pose;
  Intrinsics intrinsics{500, 500, 320, 240};
};

TexturedScene make_textured_scene(int grid = 100);

// The rigid pose of rotation `angle` (radians) about `axis` followed by translation `t`.
Eigen::Matrix4d rigid_pose(const Eigen::Vector3d& axis, double angle, const Eigen::Vector3d& t);

// rigid_pose with its rotation block then pushed off orthonormal by about `skew`, as the
// classic refinement's first-order updates leave it.
Eigen::Matrix4d near_rigid_pose(const Eigen::Vector3d& axis, double angle, const Eigen::Vector3d& t,
                                double skew);

// Rotation angle (radians) between the rotation blocks and distance between the translations.
double rotation_error(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b);
double translation_error(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b);

}  // namespace velunor::test
