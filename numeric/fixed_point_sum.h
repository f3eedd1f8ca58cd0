#pragma once
// Sums of doubles that come out the same whatever order the terms are added in, so that
// processes adding their parts in any grouping agree to the last bit.

#include <cmath>
#include <cstdint>

namespace velunor {

// A sum kept as two integer words: `high` counts units of 2^-24, `low` units of 2^-64. A term
// is cut once, toward zero, to a multiple of 2^-64; after that adding is integer adding, which
// is exact and commutative. Exact while the terms' magnitudes sum below 2^38 and there are
// fewer than 2^22 terms (the bounds kFixedPointMaxMagnitude and kFixedPointMaxTerms); sums of
// two FixedPointSums (word by word) are sums of their terms.
struct FixedPointSum {
  std::int64_t high = 0;
  std::int64_t low = 0;
};

inline constexpr double kFixedPointMaxMagnitude = 274877906944.0;  // 2^38
inline constexpr std::int64_t kFixedPointMaxTerms = std::int64_t(1) << 22;

// Adds `x` (finite, |x| < 2^38) to `sum`.
inline void add_fixed_point(double x, FixedPointSum& sum) {
  // Scaling by powers of two and cutting to integers are exact in double and need no library
  // call (this runs per sample and channel): only x's bits below 2^-64 are lost.
  constexpr double kHighUnits = 16777216.0;      // 2^24 per unit of x
  constexpr double kLowUnits = 1099511627776.0;  // 2^40 per unit of `high`
  const double scaled = x * kHighUnits;
  const auto whole = static_cast<std::int64_t>(scaled);
  sum.high += whole;
  sum.low += static_cast<std::int64_t>((scaled - static_cast<double>(whole)) * kLowUnits);
}

// The sum's value, rounded once to the nearest double.
inline double fixed_point_value(const FixedPointSum& sum) {
  const __int128 units =
      static_cast<__int128>(sum.high) * (static_cast<__int128>(1) << 40) + sum.low;
  return std::ldexp(static_cast<double>(units), -64);
}

}  // namespace velunor
