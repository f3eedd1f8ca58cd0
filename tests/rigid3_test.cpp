// Rigid motions: composition, inverse, points, and the nearest rigid motion of a drifted pose.
#include "camera/rigid3.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

#include "helpers/pose_fixtures.h"
#include "helpers/test_helpers.h"
#include "pose/se3.h"

namespace velunor::test {
namespace {

Twist twist(double a, double b, double c, double wx, double wy, double wz) {
  Twist xi;
  xi << a, b, c, wx, wy, wz;
  return xi;
}

// c_from_a = c_from_b * b_from_a maps points as the two in turn, and as the 4 x 4 product.
TEST(Rigid3d, ComposesAsItsMatricesAndMapsPoints) {
  const Rigid3d b_from_a = se3_exp(twist(0.1, -0.2, 0.3, 0.4, 0.1, -0.7));
  const Rigid3d c_from_b = se3_exp(twist(-0.5, 0.05, 0.2, -0.3, 0.9, 0.2));
  const Rigid3d c_from_a = c_from_b * b_from_a;
  const Eigen::Vector3d p(0.3, -1.2, 2.5);
  EXPECT_LT(max_abs_diff(c_from_a * p, c_from_b * (b_from_a * p)), 1e-14);
  EXPECT_LT(max_abs_diff(c_from_a.matrix(), c_from_b.matrix() * b_from_a.matrix()), 1e-14);
  const Eigen::Vector4d h = b_from_a.matrix() * Eigen::Vector4d(p(0), p(1), p(2), 1.0);
  EXPECT_LT(max_abs_diff(Eigen::Vector3d(h.head<3>()), b_from_a * p), 1e-14);
  EXPECT_EQ(b_from_a.matrix().row(3), Eigen::RowVector4d(0, 0, 0, 1));
  EXPECT_EQ(Rigid3d(b_from_a.matrix()).matrix(), b_from_a.matrix());
}

TEST(Rigid3d, InverseAndNearestRigid) {
  const Rigid3d b_from_a = se3_exp(twist(0.5, 0.1, -0.3, 0.2, -0.4, 0.9));
  EXPECT_LT(max_abs_diff((b_from_a.inverse() * b_from_a).matrix(), Eigen::Matrix4d::Identity()),
            1e-14);
  EXPECT_LT(max_abs_diff(b_from_a.inverse().matrix(), b_from_a.matrix().inverse()), 1e-14);
  const Eigen::Matrix4d T = b_from_a.matrix();
  // A first-order update leaves the rotation a little off; the nearest rigid motion fixes it
  // and stays close.
  Eigen::Matrix4d drifted = T;
  drifted.topLeftCorner<3, 3>() += 1e-3 * skew(Eigen::Vector3d(1, 2, 3)) * T.topLeftCorner<3, 3>();
  const Eigen::Matrix4d fixed = nearest_rigid(drifted).matrix();
  const Eigen::Matrix3d R = fixed.topLeftCorner<3, 3>();
  EXPECT_LT(max_abs_diff(R * R.transpose(), Eigen::Matrix3d::Identity()), 1e-14);
  EXPECT_LT(max_abs_diff(fixed, drifted), 1e-5);
  EXPECT_GT(max_abs_diff(drifted.topLeftCorner<3, 3>() * drifted.topLeftCorner<3, 3>().transpose(),
                         Eigen::Matrix3d::Identity()),
            1e-7);
}

TEST(NearestRotation, IsARotationAndKeepsExactOnes) {
  const Eigen::Matrix3d R = rigid_pose({1, -2, 0.5}, 2.5, {0, 0, 0}).topLeftCorner<3, 3>();
  EXPECT_LT(max_abs_diff(nearest_rotation(R), R), 1e-14);
  for (const double skew : {1e-6, 1e-3, 0.05}) {
    const Eigen::Matrix3d M =
        near_rigid_pose({0.3, 1, 0}, 0.9, {0, 0, 0}, skew).topLeftCorner<3, 3>();
    const Eigen::Matrix3d Q = nearest_rotation(M);
    EXPECT_LT(max_abs_diff(Q.transpose() * Q, Eigen::Matrix3d::Identity()), 1e-14) << skew;
    EXPECT_NEAR(Q.determinant(), 1.0, 1e-14) << skew;
    // Nearest: no other rotation close by does better.
    for (const Eigen::Vector3d& axis : {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 1, 1)}) {
      const Eigen::Matrix3d other =
          Eigen::AngleAxisd(1e-4, axis.normalized()).toRotationMatrix() * Q;
      EXPECT_LT((Q - M).norm(), (other - M).norm()) << skew;
    }
  }
  // A reflection still yields a proper rotation.
  EXPECT_NEAR(nearest_rotation(-Eigen::Matrix3d::Identity()).determinant(), 1.0, 1e-14);
}

}  // namespace
}  // namespace velunor::test
