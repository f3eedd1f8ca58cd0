// Similarities: composition, inverse, and a camera pose carried into the similar frame.
#include "geometry/similarity.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "helpers/test_helpers.h"

namespace velunor::test {
namespace {

// Takes the angle in degrees. The axis may have any length except zero, since it is normalized
// here.
Similarity3d similarity(double s, double angle_deg, const Eigen::Vector3d& axis,
                        const Eigen::Vector3d& t) {
  return {s, Eigen::AngleAxisd(angle_deg * M_PI / 180, axis.normalized()).toRotationMatrix(), t};
}

TEST(Similarity3d, ComposesInvertsAndMeasuresItsTurn) {
  const Similarity3d b_from_a = similarity(0.5, 30, {1, 2, 3}, {0.1, -2, 4});
  const Similarity3d c_from_b = similarity(1000, -7, {0, 1, -1}, {5, 0, -1});
  const Eigen::Vector3d p(0.3, -1.2, 2.5);
  // The factor 1000 brings the coordinates into the thousands, where rounding errors are larger,
  // hence a looser bound than for the inverse below.
  EXPECT_LT(max_abs_diff((c_from_b * b_from_a) * p, c_from_b * (b_from_a * p)), 1e-10);
  EXPECT_LT(max_abs_diff(b_from_a.inverse() * (b_from_a * p), p), 1e-14);
  EXPECT_NEAR(b_from_a.rotation_degrees(), 30, 1e-9);
  // Built with -7 degrees: the measured turn has no sign.
  EXPECT_NEAR(c_from_b.rotation_degrees(), 7, 1e-9);
  EXPECT_TRUE(Similarity3d().is_identity());
  EXPECT_FALSE(b_from_a.is_identity());
  Eigen::Matrix3Xd points(3, 2);
  // Two different columns show that apply() maps each point separately.
  points << p, -p;
  const Eigen::Matrix3Xd mapped = b_from_a.apply(points);
  EXPECT_LT(max_abs_diff(Eigen::Vector3d(mapped.col(1)), b_from_a * Eigen::Vector3d(-p)), 1e-15);
}

// A camera carried into the similar frame sees the mapped points where it saw the points: the
// same pixels, at depths scaled by s.
TEST(Similarity3d, APoseCarriedAlongSeesTheSamePixels) {
  Eigen::Matrix4d cam_from_a = Eigen::Matrix4d::Identity();
  cam_from_a.topLeftCorner<3, 3>() =
      Eigen::AngleAxisd(0.4, Eigen::Vector3d(0.3, -1, 0.2).normalized()).toRotationMatrix();
  cam_from_a.topRightCorner<3, 1>() << 0.2, -0.1, 3;
  // A shrinking map with a slight turn, a strong enlargement with a far shift, and the identity.
  for (const Similarity3d& S : {similarity(0.5, 2, {1, 0, 0}, {0.03, 0, 0}),
                                similarity(1000, -40, {1, 1, 1}, {-5e3, 2e3, 7}),
                                similarity(1, 0, {0, 0, 1}, {0, 0, 0})}) {
    const Eigen::Matrix4d cam_from_b = pose_after(cam_from_a, S);
    const Eigen::Matrix3d R = cam_from_b.topLeftCorner<3, 3>();
    // The carried pose must stay rigid. With S = (s, R, t) and a pose (Q, q), the rotation is Q *
    // R^T and the translation s * q - Q * R^T * t, so the scale enters the translation alone.
    EXPECT_LT(max_abs_diff(R * R.transpose(), Eigen::Matrix3d::Identity()), 1e-12);
    EXPECT_NEAR(R.determinant(), 1, 1e-12);
    for (const Eigen::Vector3d& p : {Eigen::Vector3d(0.1, 0.2, 0.3), Eigen::Vector3d(-1, 0.5, 2)}) {
      const Eigen::Vector3d x_a = (cam_from_a * p.homogeneous()).head<3>();
      const Eigen::Vector3d x_b = (cam_from_b * (S * p).homogeneous()).head<3>();
      // A pixel depends on x/z and y/z, where the common factor s cancels. The bound grows with s
      // as the coordinates do: 1e-6 at s = 1000.
      EXPECT_LT(max_abs_diff(x_b, S.scale * x_a), 1e-9 * S.scale);
    }
  }
}

}  // namespace
}  // namespace velunor::test
