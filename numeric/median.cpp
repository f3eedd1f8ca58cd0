#include "numeric/median.h"

#include <algorithm>

namespace velunor {

double median_in_place(std::vector<double>& values) {
  if (values.empty()) return 0.0;
  const std::size_t mid = values.size() / 2;
  const auto upper = values.begin() + static_cast<long>(mid);
  std::nth_element(values.begin(), upper, values.end());
  if (values.size() % 2 == 1) return *upper;
  // nth_element leaves the lower half before `upper`: its largest is the lower middle.
  return 0.5 * (*std::max_element(values.begin(), upper) + *upper);
}

}  // namespace velunor
