// The motion all views share relative to reference poses.
#include "tools/common_motion.h"

#include <gtest/gtest.h>

#include "helpers/test_helpers.h"

namespace velunor::test {
namespace {

Twist twist(double a, double b, double c, double wx, double wy, double wz) {
  Twist xi;
  xi << a, b, c, wx, wy, wz;
  return xi;
}

TEST(CommonMotion, FindsWhatAllViewsShareAndNotTheirDifferences) {
  std::vector<Rigid3d> start, poses;
  const Rigid3d shared = se3_exp(twist(0.01, -0.02, 0.005, 0.01, 0.02, -0.015));
  std::vector<Twist> own = {twist(0.001, 0, 0, 0, 0.002, 0), twist(-0.001, 0, 0, 0, -0.002, 0),
                            twist(0, 0.002, 0, 0.001, 0, 0), twist(0, -0.002, 0, -0.001, 0, 0)};
  for (int i = 0; i < 4; ++i) {
    start.push_back(se3_exp(twist(0.1 * i, 0.2, 1.0, 0.3 * i, -0.2, 0.1)));
    poses.push_back(start.back() * se3_exp(own[i]) * shared);
  }
  EXPECT_LT(max_abs_diff(common_motion(poses, start), se3_log(shared)), 2e-4);
  // Views that differ only by their own, opposite motions share none.
  std::vector<Rigid3d> own_only;
  for (int i = 0; i < 4; ++i) own_only.push_back(start[i] * se3_exp(own[i]));
  EXPECT_LT(common_motion(own_only, start).norm(), 1e-9);
  EXPECT_EQ(common_motion({}, {}), Twist::Zero());
}

}  // namespace
}  // namespace velunor::test
