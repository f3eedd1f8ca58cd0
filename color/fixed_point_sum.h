#pragma once
// Sums of doubles that come out the same whatever order the terms are added in, so that
// processes adding their parts in any grouping agree to the last bit.

#include <cmath>
#include <cstdint>

namespace velunor {

// A sum kept as two integer words: `high` counts units of 2^-24, `low` units of 2^-64. A term
// is rounded once, to a multiple of 2^-64; after that adding is integer adding, which is
// exact and commutative. Exact while the terms' magnitudes sum below 2^38 and there are fewer
// than 2^22 terms (the bounds kFixedPointMaxMagnitude and kFixedPointMaxTerms); sums of two
// FixedPointSums (word by word) are sums of their terms.
struct FixedPointSum {
  std::int64_t high = 0;
  std::int64_t low = 0;
};

inline constexpr double kFixedPointMaxMagnitude = 274877906944.0;  // 2^38
inline constexpr std::int64_t kFixedPointMaxTerms = std::int64_t(1) << 22;

// Adds `x` (finite, |x| < 2^38) to `sum`.
inline void add_fixed_point(double x, FixedPointSum& sum) {
  // x * 2^24 and its fraction are exact in double; only the fraction's bits below 2^-40
  // (x's below 2^-64) are rounded away.
  const double scaled = std::ldexp(x, 24);
  const double whole = std::trunc(scaled);
  sum.high += static_cast<std::int64_t>(whole);
  sum.low += std::llround(std::ldexp(scaled - whole, 40));
}

// The sum's value, rounded once to the nearest double.
inline double fixed_point_value(const FixedPointSum& sum) {
  const __int128 units = static_cast<__int128>(sum.high) * (static_cast<__int128>(1) << 40) + sum.low;
  return std::ldexp(static_cast<double>(units), -64);
}

}  // namespace velunor
