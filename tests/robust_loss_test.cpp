// Robust losses and their scale from residual lengths.
#include "numeric/robust_loss.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velunor {
namespace {

TEST(RobustKernel, CostsAndWeightsOfBothLosses) {
  struct Case {
    // With c = 1, Huber at e = 2 costs c * (e - c / 2) = 1.5 and weighs c / e = 0.5; Tukey's cost
    // stays at c^2 / 6 from e = c on, where its weight is 0.
    RobustLoss loss;
    double e, cost, weight;
  } cases[] = {
      {RobustLoss::huber, 0.5, 0.125, 1.0},
      {RobustLoss::huber, 2.0, 1.5, 0.5},
      {RobustLoss::tukey, 0.0, 0.0, 1.0},
      {RobustLoss::tukey, 0.5, 1.0 / 6 * (1 - std::pow(0.75, 3)), 0.5625},
      {RobustLoss::tukey, 1.0, 1.0 / 6, 0.0},
      {RobustLoss::tukey, 5.0, 1.0 / 6, 0.0},
  };
  for (const Case& c : cases) {
    const RobustKernel kernel{c.loss, 1.0};
    EXPECT_NEAR(kernel.cost(c.e), c.cost, 1e-12) << c.e;
    EXPECT_NEAR(kernel.weight(c.e), c.weight, 1e-12) << c.e;
  }
  // The median length 0.3 times the factor 4 gives c = 1.2; the lone 9.0 does not raise it.
  std::vector<double> lengths = {0.5, 0.1, 0.3, 9.0, 0.2};
  EXPECT_NEAR(kernel_from_lengths(RobustLoss::huber, lengths, 4.0, 0.0).c, 1.2, 1e-12);
  // Here 4 * 0.002 = 0.008 falls below the floor 0.05, so the floor becomes c.
  lengths = {0.001, 0.002, 0.003};
  EXPECT_NEAR(kernel_from_lengths(RobustLoss::huber, lengths, 4.0, 0.05).c, 0.05, 1e-12);
}

// Tukey's weight is the exposure fit's: (1 - (e / c)^2)^2 inside c, 0 from c on.
TEST(RobustKernel, TukeyWeightIsTheSquaredBiweight) {
  const RobustKernel tukey{RobustLoss::tukey, 0.15};
  for (double e : {0.0, 0.01, 0.07, 0.1499}) {
    const double q = 1.0 - (e / 0.15) * (e / 0.15);
    // Compared exactly, so even a reordered formula that rounds differently can fail.
    EXPECT_EQ(tukey.weight(e), q * q) << e;
  }
  EXPECT_EQ(tukey.weight(0.15), 0.0);
  EXPECT_EQ(tukey.weight(0.4), 0.0);
}

}  // namespace
}  // namespace velunor
