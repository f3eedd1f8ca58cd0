// Rigid motions through the exponential map: round trips, orthonormality, small angles.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

#include "helpers/test_helpers.h"
#include "pose/common_motion.h"
#include "pose/se3.h"

namespace velunor::test {
namespace {

Twist twist(double a, double b, double c, double wx, double wy, double wz) {
  Twist xi;
  xi << a, b, c, wx, wy, wz;
  return xi;
}

TEST(Se3, ExpOfLogAndLogOfExpRoundTripOverAnglesFromTinyToNearPi) {
  const Eigen::Vector3d axis = Eigen::Vector3d(0.3, -0.5, 0.8).normalized();
  for (double angle : {0.0, 1e-9, 1e-5, 2e-4, 0.01, 0.5, 1.5, 3.0, 3.14}) {
    const Twist xi = twist(0.2, -0.1, 0.35, 0, 0, 0) +
                     (Twist() << 0, 0, 0, angle * axis).finished();
    const Eigen::Matrix4d T = se3_exp(xi);
    EXPECT_LT(max_abs_diff(se3_log(T), xi), 1e-9) << "angle " << angle;
    EXPECT_LT(max_abs_diff(se3_exp(se3_log(T)), T), 1e-12) << "angle " << angle;
    const Eigen::Matrix3d R = T.topLeftCorner<3, 3>();
    EXPECT_LT(max_abs_diff(R * R.transpose(), Eigen::Matrix3d::Identity()), 1e-14);
    EXPECT_NEAR(R.determinant(), 1.0, 1e-14);
    EXPECT_LT(max_abs_diff(T.row(3), Eigen::RowVector4d(0, 0, 0, 1)), 0.0 + 1e-300);
  }
}

TEST(Se3, ExpMatchesAngleAxisRotationAndTheScrewTranslation) {
  // A pure rotation of 90 degrees about z turns x into y; with v along the axis the
  // translation is v itself (a screw moves along its axis by v).
  const Eigen::Matrix4d T = se3_exp(twist(0, 0, 0.4, 0, 0, EIGEN_PI / 2));
  EXPECT_LT(max_abs_diff(T.topLeftCorner<3, 3>() * Eigen::Vector3d::UnitX(),
                         Eigen::Vector3d::UnitY()),
            1e-15);
  EXPECT_LT(max_abs_diff(T.topRightCorner<3, 1>(), Eigen::Vector3d(0, 0, 0.4)), 1e-15);
  // To first order exp is the classic increment matrix: identity plus the skew of w, plus v.
  const Twist small = twist(1e-4, -2e-4, 3e-4, 2e-5, -1e-5, 3e-5);
  Eigen::Matrix4d first_order = Eigen::Matrix4d::Identity();
  first_order.topLeftCorner<3, 3>() += skew(small.tail<3>());
  first_order.topRightCorner<3, 1>() = small.head<3>();
  EXPECT_LT(max_abs_diff(se3_exp(small), first_order), 1e-8);
}

TEST(Se3, RigidInverseAndNearestRigid) {
  const Eigen::Matrix4d T = se3_exp(twist(0.5, 0.1, -0.3, 0.2, -0.4, 0.9));
  EXPECT_LT(max_abs_diff(rigid_inverse(T) * T, Eigen::Matrix4d::Identity()), 1e-14);
  // A first-order update leaves the rotation a little off; the nearest rigid motion fixes it
  // and stays close.
  Eigen::Matrix4d drifted = T;
  drifted.topLeftCorner<3, 3>() += 1e-3 * skew(Eigen::Vector3d(1, 2, 3)) * T.topLeftCorner<3, 3>();
  const Eigen::Matrix4d fixed = nearest_rigid(drifted);
  const Eigen::Matrix3d R = fixed.topLeftCorner<3, 3>();
  EXPECT_LT(max_abs_diff(R * R.transpose(), Eigen::Matrix3d::Identity()), 1e-14);
  EXPECT_LT(max_abs_diff(fixed, drifted), 1e-5);
  EXPECT_GT(max_abs_diff(drifted.topLeftCorner<3, 3>() * drifted.topLeftCorner<3, 3>().transpose(),
                         Eigen::Matrix3d::Identity()),
            1e-7);
}

TEST(CommonMotion, FindsWhatAllViewsShareAndNotTheirDifferences) {
  Poses start, poses;
  const Eigen::Matrix4d shared = se3_exp(twist(0.01, -0.02, 0.005, 0.01, 0.02, -0.015));
  std::vector<Twist> own = {twist(0.001, 0, 0, 0, 0.002, 0), twist(-0.001, 0, 0, 0, -0.002, 0),
                            twist(0, 0.002, 0, 0.001, 0, 0), twist(0, -0.002, 0, -0.001, 0, 0)};
  for (int i = 0; i < 4; ++i) {
    start.push_back(se3_exp(twist(0.1 * i, 0.2, 1.0, 0.3 * i, -0.2, 0.1)));
    poses.push_back(start.back() * se3_exp(own[i]) * shared);
  }
  EXPECT_LT(max_abs_diff(common_motion(poses, start), se3_log(shared)), 2e-4);
  // Views that differ only by their own, opposite motions share none.
  Poses own_only;
  for (int i = 0; i < 4; ++i) own_only.push_back(start[i] * se3_exp(own[i]));
  EXPECT_LT(common_motion(own_only, start).norm(), 1e-9);
  EXPECT_EQ(common_motion(Poses(), Poses()), Twist::Zero());
}

}  // namespace
}  // namespace velunor::test
