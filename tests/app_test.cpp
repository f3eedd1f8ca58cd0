// Pose-convention conversion.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include "app/pose_conversion.h"
#include "helpers/test_helpers.h"

namespace velunor {
namespace {

// The axis is normalized here, so callers may pass a direction of any length but zero, such as {1,
// 2, 3}. The angle is in radians.
Eigen::Matrix4d rigid(double angle, const Eigen::Vector3d& axis, const Eigen::Vector3d& t) {
  Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
  M.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
  M.topRightCorner<3, 1>() = t;
  return M;
}

// convert_file_poses rewrites the poses in place and returns -1 when every one could be converted,
// so M keeps the file's version for the comparison.
TEST(PoseConversion, MapsMeshPointsThroughTheShiftedInverse) {
  const Eigen::Matrix4d M = rigid(0.7, {1, 2, 3}, {0.3, -1.2, 2.5});
  Poses poses{M};
  ASSERT_EQ(convert_file_poses(poses), -1);
  const Eigen::Vector4d X(0.1, -0.4, 0.9, 1.0);
  // The shift comes before the inverse: X = (0.1, -0.4, 0.9) becomes (-1.4, -1.9, 1.4).
  const Eigen::Vector4d shifted(X(0) - 1.5, X(1) - 1.5, X(2) + 0.5, 1.0);
  EXPECT_LT(test::max_abs_diff(poses[0] * X, M.inverse() * shifted), 1e-12);
}

TEST(PoseConversion, FileConventionRoundTrips) {
  Poses file{rigid(0.2, {0, 1, 0}, {1, 2, 3}), rigid(-1.3, {1, 1, 0}, {-0.5, 0, 4})};
  Poses poses = file;
  ASSERT_EQ(convert_file_poses(poses), -1);
  const Poses back = to_file_poses(poses);
  ASSERT_EQ(back.size(), file.size());
  for (size_t i = 0; i < file.size(); ++i) EXPECT_LT(test::max_abs_diff(back[i], file[i]), 1e-12);
}

// Poses 1 and 2 are both bad, so the expected 1 shows that the lowest index is reported.
TEST(PoseConversion, ReportsTheFirstPoseThatCannotBeInverted) {
  Eigen::Matrix4d padded = Eigen::Matrix4d::Zero();
  padded(3, 3) = 1;  // what a view missing from the pose file becomes
  Eigen::Matrix4d nan = Eigen::Matrix4d::Identity();
  // The NaN sits in the translation; the rotation block alone would still pass as invertible.
  nan(0, 3) = std::nan("");
  Poses poses{Eigen::Matrix4d::Identity(), padded, nan};
  EXPECT_EQ(convert_file_poses(poses), 1);
  EXPECT_FALSE(pose_invertible(nan));
  EXPECT_TRUE(pose_invertible(Eigen::Matrix4d::Identity()));
}

}  // namespace
}  // namespace velunor
