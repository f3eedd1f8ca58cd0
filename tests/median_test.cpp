// The one median: middle value, mean of the two middle values for an even count.
#include "numeric/median.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velunor
