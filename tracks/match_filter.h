#pragma once
// Which candidate matches between two views' features to keep: by their descriptors (ratio
// test and mutual check), then by the start poses (the match must land near where the mesh
// puts the feature).

#include <Eigen/Core>
#include <utility>
#include <vector>

namespace velunor {

// A feature's two nearest neighbours among the other view's descriptors: indices and
// descriptor distances, nearest first; index -1 where there is none.
struct TwoNearest {
  int first = -1, second = -1;
  double first_distance = 0, second_distance = 0;
};

// Matches (index in a, index in b) whose nearest neighbour is clearly nearer than the second
// (first_distance < ratio * second_distance; a lone neighbour passes) and that are each
// other's nearest in both directions. a_to_b has one entry per feature of a, b_to_a one per
// feature of b. Ordered by the index in a.
std::vector<std::pair<int, int>> mutual_ratio_matches(const std::vector<TwoNearest>& a_to_b,
                                                      const std::vector<TwoNearest>& b_to_a,
                                                      double ratio);

// The matches whose feature in b lies within `bound` pixels of where the start poses put the
// feature of a (its mesh point projected into b): `predicted_in_b` (2 x na) holds that
// position per feature of a, `valid` whether there is one (the feature back-projects onto the
// mesh and lands in front of b); `pixels_b` is 2 x nb.
std::vector<std::pair<int, int>> matches_near_prediction(
    const std::vector<std::pair<int, int>>& matches, const Eigen::Matrix2Xd& predicted_in_b,
    const std::vector<bool>& valid, const Eigen::Matrix2Xd& pixels_b, double bound);

}  // namespace velunor
