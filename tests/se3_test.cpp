// Rigid motions through the exponential map: round trips, orthonormality, small angles.
#include "pose/se3.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

#include "helpers/test_helpers.h"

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
    const Rigid3d T = se3_exp(xi);
    EXPECT_LT(max_abs_diff(se3_log(T), xi), 1e-9) << "angle " << angle;
    EXPECT_LT(max_abs_diff(se3_exp(se3_log(T)).matrix(), T.matrix()), 1e-12) << "angle " << angle;
    const Eigen::Matrix3d& R = T.rotation;
    EXPECT_LT(max_abs_diff(R * R.transpose(), Eigen::Matrix3d::Identity()), 1e-14);
    EXPECT_NEAR(R.determinant(), 1.0, 1e-14);
  }
}

TEST(Se3, ExpMatchesAngleAxisRotationAndTheScrewTranslation) {
  // A pure rotation of 90 degrees about z turns x into y; with v along the axis the
  // translation is v itself (a screw moves along its axis by v).
  const Rigid3d T = se3_exp(twist(0, 0, 0.4, 0, 0, EIGEN_PI / 2));
  EXPECT_LT(max_abs_diff(T.rotation * Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY()), 1e-15);
  EXPECT_LT(max_abs_diff(T.translation, Eigen::Vector3d(0, 0, 0.4)), 1e-15);
  // To first order exp is the classic increment matrix: identity plus the skew of w, plus v.
  const Twist small = twist(1e-4, -2e-4, 3e-4, 2e-5, -1e-5, 3e-5);
  Eigen::Matrix4d first_order = Eigen::Matrix4d::Identity();
  first_order.topLeftCorner<3, 3>() += skew(small.tail<3>());
  first_order.topRightCorner<3, 1>() = small.head<3>();
  EXPECT_LT(max_abs_diff(se3_exp(small).matrix(), first_order), 1e-8);
}

}  // namespace
}  // namespace velunor::test
