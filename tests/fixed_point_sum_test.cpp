#include "numeric/fixed_point_sum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace velunor {
namespace {

FixedPointSum sum_of(const std::vector<double>& terms) {
  FixedPointSum sum;
  for (const double x : terms) add_fixed_point(x, sum);
  return sum;
}

FixedPointSum plus(FixedPointSum a, const FixedPointSum& b) {
  a.high += b.high;
  a.low += b.low;
  return a;
}

TEST(FixedPointSum, TenTenthsMakeExactlyOneWhereDoublesDoNot) {
  const std::vector<double> tenths(10, 0.1);
  double naive = 0;
  for (const double x : tenths) naive += x;
  ASSERT_NE(naive, 1.0);  // the point of the sum
  EXPECT_EQ(fixed_point_value(sum_of(tenths)), 1.0);
}

// Sums whose double evaluation loses the small terms in some orders.
TEST(FixedPointSum, KeepsSmallTermsBesideLargeOnesExactly) {
  struct Case {
    std::vector<double> terms;
    double expected;
  };
  const double big = std::ldexp(1.0, 37);
  const std::vector<Case> cases = {
      {{big, std::ldexp(1.0, -60), -big}, std::ldexp(1.0, -60)},
      {{1.0, 1e-17, 1e-17, 1e-17, -1.0}, 3e-17},
      {{-0.75, 0.25, 0.5}, 0.0},
      {{1e11, 1e-3, -1e11, -1e-3}, 0.0},
      {{-1e-10, -2e-10}, -3e-10},
  };
  for (const Case& c : cases) {
    const double value = fixed_point_value(sum_of(c.terms));
    // Terms are rounded to multiples of 2^-64 (5.4e-20) once; nothing else is lost.
    EXPECT_NEAR(value, c.expected, 1e-19 * static_cast<double>(c.terms.size()))
        << c.terms.front();
  }
}

TEST(FixedPointSum, AnyOrderAndAnySplitGiveTheSameWords) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> terms(2000);
  for (double& x : terms) x = unit(rng) * std::pow(10.0, -static_cast<int>(unit(rng) * 12));
  const FixedPointSum reference = sum_of(terms);

  for (int shuffle = 0; shuffle < 4; ++shuffle) {
    std::shuffle(terms.begin(), terms.end(), rng);
    const FixedPointSum whole = sum_of(terms);
    EXPECT_EQ(whole.high, reference.high);
    EXPECT_EQ(whole.low, reference.low);
    // As processes add their parts: three uneven blocks, joined word by word.
    const std::size_t a = 1 + shuffle * 300, b = 1500 + shuffle;
    const FixedPointSum joined =
        plus(plus(sum_of({terms.begin(), terms.begin() + a}),
                  sum_of({terms.begin() + a, terms.begin() + b})),
             sum_of({terms.begin() + b, terms.end()}));
    EXPECT_EQ(joined.high, reference.high);
    EXPECT_EQ(joined.low, reference.low);
  }
  long double exact = 0;
  for (const double x : terms) exact += x;
  EXPECT_NEAR(fixed_point_value(reference), static_cast<double>(exact), 1e-15 * std::abs(exact));
}

TEST(FixedPointSum, HoldsTheStatedRangeWithoutOverflow) {
  // As many terms as the bound allows, each as large as the bound allows.
  const double term = kFixedPointMaxMagnitude / kFixedPointMaxTerms * (1 - 1e-12);
  FixedPointSum sum;
  for (std::int64_t i = 0; i < kFixedPointMaxTerms; ++i) add_fixed_point(-term, sum);
  EXPECT_NEAR(fixed_point_value(sum), -term * static_cast<double>(kFixedPointMaxTerms),
              1e-3);
  EXPECT_LT(fixed_point_value(sum), 0.0);
  // Largest single terms, of both signs, with fractions.
  FixedPointSum wide;
  const double large = kFixedPointMaxMagnitude - 0.375;
  add_fixed_point(large, wide);
  add_fixed_point(-large + 0.125, wide);
  EXPECT_EQ(fixed_point_value(wide), 0.125);
}

}  // namespace
}  // namespace velunor
