// Rotation angle and camera-centre distance between two poses.
#include "pose/pose_change.h"

#include <gtest/gtest.h>

#include <cmath>

#include "helpers/pose_fixtures.h"

namespace velunor {
namespace {

TEST(PoseChange, AnglesAndCentreDistancesOfKnownMotions) {
  const Eigen::Matrix4d start =
      test::rigid_pose(Eigen::Vector3d(0.2, 1, -0.4), 0.7, Eigen::Vector3d(0.1, -0.3, 1.2));
  struct Case {
    Eigen::Vector3d axis;
    double degrees;
    Eigen::Vector3d centre_shift;  // mesh frame
  };
  const Case cases[] = {
      {{1, 0, 0}, 0.0, {0, 0, 0}},
      {{0, 0, 1}, 1e-6, {0, 0, 0}},
      {{1, 2, 3}, 0.5, {0.005, 0, 0}},
      {{0, 1, 0}, 90.0, {0, -2, 0}},
      {{1, 1, 0}, 179.0, {0.1, 0.2, 0.3}},
  };
  for (const Case& c : cases) {
    // Rotate the camera about its own centre, then move the centre.
    Eigen::Matrix4d after = test::rigid_pose(c.axis, c.degrees * M_PI / 180, Eigen::Vector3d::Zero()) * start;
    const Eigen::Vector3d centre = -start.topLeftCorner<3, 3>().transpose() * start.topRightCorner<3, 1>();
    const Eigen::Vector3d moved = centre + c.centre_shift;
    after.topRightCorner<3, 1>() = -after.topLeftCorner<3, 3>() * moved;
    EXPECT_NEAR(rotation_change_degrees(start, after), c.degrees, 1e-9 + 1e-9 * c.degrees);
    EXPECT_NEAR(rotation_change_degrees(after, start), c.degrees, 1e-9 + 1e-9 * c.degrees);
    EXPECT_NEAR(camera_centre_change(start, after), c.centre_shift.norm(), 1e-12);
  }
  // A translation of t alone moves the centre by R^T t: the same length.
  Eigen::Matrix4d shifted = start;
  shifted.topRightCorner<3, 1>() += Eigen::Vector3d(0.003, -0.004, 0);
  EXPECT_NEAR(camera_centre_change(start, shifted), 0.005, 1e-12);
  EXPECT_NEAR(rotation_change_degrees(start, shifted), 0.0, 1e-12);
}

}  // namespace
}  // namespace velunor
