/*
 * Checks project_to_pixel against pixels worked out by hand: the pose takes the vertex into the
 * camera frame, then u = fx X / Z + cx and v = fy Y / Z + cy. Two tests keep the identity pose to
 * look at intrinsics and depth alone; the last adds a pose and passes the intrinsics as four
 * numbers.
 */
#include "color/project.h"

#include <gtest/gtest.h>

#include "helpers/test_helpers.h"

namespace velunor {
namespace {

struct ProjectCase {
  Eigen::Vector3d vertex;
  Eigen::Vector2d expected;
};

TEST(ProjectToPixel, IdentityPoseTable) {
  const Intrinsics K = {500, 500, 320, 240};
  // First row: 500 * 0.5 / 2 + 320 = 445 and 500 * -0.5 / 2 + 240 = 115.
  const ProjectCase cases[] = {
      {{0.5, -0.5, 2.0}, {445.0, 115.0}},
      {{0.0, 0.0, 1.0}, {320.0, 240.0}},
      {{0.0, 0.0, 7.5}, {320.0, 240.0}},
      {{-0.2, 0.1, 1.0}, {220.0, 290.0}},
      {{0.2, 0.2, -1.0}, {220.0, 140.0}},  // behind the camera: mirrored through (cx, cy)
  };
  for (const ProjectCase& k : cases) {
    const Eigen::Vector2d w = project_to_pixel(Eigen::Matrix4d::Identity(), k.vertex, K);
    EXPECT_LT(test::max_abs_diff(w, k.expected), 1e-12) << k.vertex.transpose();
  }
}

TEST(ProjectToPixel, DoublingDepthHalvesDistanceFromPrincipalPoint) {
  const Intrinsics K = {480, 520, 300, 250};
  const Eigen::Vector2d c(300, 250);
  const Eigen::Vector2d near = project_to_pixel(Eigen::Matrix4d::Identity(), {0.1, -0.3, 1.5}, K);
  // Twice the first point, so on the same ray and at the same pixel.
  const Eigen::Vector2d far = project_to_pixel(Eigen::Matrix4d::Identity(), {0.2, -0.6, 3.0}, K);
  const Eigen::Vector2d farther = project_to_pixel(Eigen::Matrix4d::Identity(), {0.1, -0.3, 3.0}, K);
  EXPECT_LT(test::max_abs_diff(near, far), 1e-12);
  EXPECT_LT(test::max_abs_diff(farther - c, 0.5 * (near - c)), 1e-12);
}

TEST(ProjectToPixel, PoseMultipliesTheHomogeneousPoint) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  // A quarter turn about the camera's z axis, then a shift along z.
  pose.topLeftCorner<3, 3>() << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  pose(2, 3) = 1.0;
  // The turn takes (0.4, 0, 1) to (0, 0.4, 1) and the shift makes Z 2, so v = 500 * 0.4 / 2 + 240
  // = 340.
  const Eigen::Vector2d w = project_to_pixel(pose, {0.4, 0.0, 1.0}, 500, 500, 320, 240);
  // Camera point (0, 0.4, 2).
  EXPECT_LT(test::max_abs_diff(w, Eigen::Vector2d(320.0, 340.0)), 1e-12);
}

}  // namespace
}  // namespace velunor
