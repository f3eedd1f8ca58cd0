#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "camera/intrinsics.h"
#include "camera/projection.h"

namespace velunor {
namespace {

TEST(IntrinsicsProblem, FiniteWithPositiveFocalLengths) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    Intrinsics K;
    const char* names;  // empty when the intrinsics are fine
  } cases[] = {
      {{586.22371, 586.72164, 324.66791, 236.66234}, ""},
      {{1e-9, 1e-9, -500, 1e6}, ""},  // any finite principal point
      {{0, 500, 320, 240}, "fx = 0 is not positive"},
      {{500, -3, 320, 240}, "fy = -3 is not positive"},
      {{nan, 500, 320, 240}, "fx = nan is not a finite number"},
      {{500, inf, 320, 240}, "fy = inf is not a finite number"},
      {{500, 500, nan, 240}, "cx = nan is not a finite number"},
      {{500, 500, 320, -inf}, "cy = -inf is not a finite number"},
      {{-1, -2, nan, nan}, "fx = -1 is not positive"},  // the first problem is named
  };
  for (const auto& c : cases) {
    const std::string problem = intrinsics_problem(c.K);
    if (*c.names == '\0') {
      EXPECT_EQ(problem, "") << c.K.fx << " " << c.K.fy << " " << c.K.cx << " " << c.K.cy;
    } else {
      EXPECT_NE(problem.find(c.names), std::string::npos) << problem;
    }
  }
}

TEST(ScaleIntrinsics, KeepsTheImageEdgesAndTheRaysOfPixels) {
  const Intrinsics K = {500, 480, 319.5, 239.5};
  const struct {
    double sx, sy;
  } scales[] = {{1, 1}, {0.5, 0.5}, {2, 2}, {0.25, 0.5}, {1.0 / 3, 1.0 / 3}};
  for (const auto& s : scales) {
    const Intrinsics L = scale_intrinsics(K, s.sx, s.sy);
    EXPECT_DOUBLE_EQ(L.fx, s.sx * K.fx);
    EXPECT_DOUBLE_EQ(L.fy, s.sy * K.fy);
    // A centred principal point of 640 x 480 stays centred in the resized image.
    EXPECT_NEAR(L.cx, 0.5 * (s.sx * 640 - 1), 1e-12) << s.sx;
    EXPECT_NEAR(L.cy, 0.5 * (s.sy * 480 - 1), 1e-12) << s.sy;
    // Every camera point lands where the resized image shows what was at its old pixel.
    for (const Eigen::Vector3d& X :
         {Eigen::Vector3d(0.1, -0.2, 1.0), Eigen::Vector3d(-0.4, 0.3, 2.5),
          Eigen::Vector3d(0.0, 0.0, 0.7)}) {
      const Eigen::Vector2d w = project_camera_point(X(0), X(1), X(2), K);
      const Eigen::Vector2d v = project_camera_point(X(0), X(1), X(2), L);
      EXPECT_NEAR(v(0), s.sx * (w(0) + 0.5) - 0.5, 1e-9) << s.sx;
      EXPECT_NEAR(v(1), s.sy * (w(1) + 0.5) - 0.5, 1e-9) << s.sy;
    }
  }
  // Scaling there and back returns the intrinsics.
  const Intrinsics back = scale_intrinsics(scale_intrinsics(K, 0.5, 0.25), 2, 4);
  EXPECT_DOUBLE_EQ(back.fx, K.fx);
  EXPECT_DOUBLE_EQ(back.fy, K.fy);
  EXPECT_DOUBLE_EQ(back.cx, K.cx);
  EXPECT_DOUBLE_EQ(back.cy, K.cy);
}

}  // namespace
}  // namespace velunor
