// The depth range of the renders and window depth back to camera distance.
#include <gtest/gtest.h>

#include "camera/depth_range.h"

namespace velunor {
namespace {

TEST(LinearizeDepth, EndsAreNearAndFar) {
  const DepthRange range;
  const double n = range.near_plane, f = range.far_plane;
  EXPECT_NEAR(linearize_depth(0.0, n, f), n, 1e-15);
  EXPECT_NEAR(linearize_depth(1.0, n, f), f, 1e-12);
  EXPECT_LT(linearize_depth(0.5, n, f), linearize_depth(0.9, n, f));
}

// Depth maps back to distance in between too: the window depth of a camera distance Z.
TEST(LinearizeDepth, InvertsThePerspectiveDepthOfADistance) {
  const double n = 0.1, f = 10.0;
  for (double Z : {0.1, 0.5, 1.0, 3.0, 9.5}) {
    const double ndc = (f + n) / (f - n) - 2.0 * f * n / ((f - n) * Z);
    EXPECT_NEAR(linearize_depth(0.5 * ndc + 0.5, n, f), Z, 1e-12 * Z) << Z;
  }
}

}  // namespace
}  // namespace velunor
