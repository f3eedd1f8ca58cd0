#pragma once
// The median of a list of numbers.

#include <vector>

namespace velunor {

// The median of `values`, which are reordered: the middle value of an odd count, the mean of
// the two middle values of an even count; 0 when empty.
double median_in_place(std::vector<double>& values);

}  // namespace velunor
