#include "numeric/median.h"

#include <algorithm>

namespace velunor {

// A vertex's colour samples make lists of a few values, millions of times a run; sorting
// those (std::sort sorts short ranges by insertion) is faster than nth_element's partitioning,
// to the same middle values.
constexpr std::size_t kShortList = 16;

double median_in_place(std::vector<double>& values) {
  if (values.empty()) return 0.0;
  const std::size_t mid = values.size() / 2;
  if (values.size() <= kShortList) {
    std::sort(values.begin(), values.end());
    return values.size() % 2 == 1 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
  }
  const auto upper = values.begin() + static_cast<long>(mid);
  std::nth_element(values.begin(), upper, values.end());
  if (values.size() % 2 == 1) return *upper;
  // nth_element leaves the lower half before `upper`: its largest is the lower middle.
  return 0.5 * (*std::max_element(values.begin(), upper) + *upper);
}

}  // namespace velunor
