// The error-only pass agrees bit for bit with the error of the normal equations.
#include "pose/view_error.h"

#include <gtest/gtest.h>

#include "helpers/pose_fixtures.h"
#include "pose/residual.h"

namespace velunor {
namespace {

TEST(ViewError, EqualsTheNormalEquationsErrorBitForBit) {
  const test::TexturedScene s = test::make_textured_scene(40);
  Eigen::Matrix3Xd points = s.V.transpose(), colors = s.C.transpose();
  // Some vertices off the image and one behind the camera exercise the sampler's clamping.
  const std::vector<Eigen::Matrix4d> poses = {
      s.true_pose,
      test::rigid_pose(Eigen::Vector3d(1, 2, 3), 0.02, Eigen::Vector3d(0.01, 0, -0.02)) * s.true_pose,
      test::rigid_pose(Eigen::Vector3d(0, 1, 0), 0.5, Eigen::Vector3d(0.3, 0, 0)) * s.true_pose,
  };
  for (size_t k = 0; k < poses.size(); ++k) {
    Matrix6d JtJ;
    Vector6d g;
    const double expected =
        accumulate_normal_equations(points, colors, s.view, poses[k], s.intrinsics, JtJ, g);
    EXPECT_EQ(view_error(points, colors, s.view.image, poses[k], s.intrinsics), expected) << k;
  }
  // Correct colours at the true pose leave only the rendering's own error; a perturbed pose more.
  EXPECT_LT(view_error(points, colors, s.view.image, poses[0], s.intrinsics),
            view_error(points, colors, s.view.image, poses[1], s.intrinsics));
  EXPECT_EQ(
      view_error(Eigen::Matrix3Xd(3, 0), Eigen::Matrix3Xd(3, 0), s.view.image, poses[0], s.intrinsics),
      0.0);
}

}  // namespace
}  // namespace velunor
