// The one median: middle value, mean of the two middle values for an even count.
#include "numeric/median.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace velunor {
namespace {

TEST(Median, OddEvenAndEmptyCounts) {
  const struct {
    std::vector<double> values;
    double median;
  } cases[] = {
      {{}, 0.0},
      {{4.0}, 4.0},
      {{3.0, 1.0}, 2.0},
      {{5.0, -1.0, 2.0}, 2.0},
      {{9.0, 1.0, 7.0, 3.0}, 5.0},
      {{2.0, 2.0, 2.0, 8.0}, 2.0},
      {{0.5, 0.1, 0.3, 9.0, 0.2, 0.4}, 0.35},
  };
  for (const auto& c : cases) {
    std::vector<double> values = c.values;
    EXPECT_DOUBLE_EQ(median_in_place(values), c.median) << values.size();
    EXPECT_EQ(values.size(), c.values.size());
  }
}

// Short lists take another path than long ones; both must give the sorted list's middle,
// with ties and negative values, at every length around the switch.
TEST(Median, EveryLengthGivesTheSortedMiddle) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(-6, 6);
  for (std::size_t n = 1; n <= 40; ++n) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<double> values(n);
      for (double& v : values) v = 0.25 * pick(random);
      std::vector<double> sorted = values;
      std::sort(sorted.begin(), sorted.end());
      const double expected =
          n % 2 == 1 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
      EXPECT_EQ(median_in_place(values), expected) << n;
      std::sort(values.begin(), values.end());
      EXPECT_EQ(values, sorted) << n;
    }
  }
}

}  // namespace
}  // namespace velunor
