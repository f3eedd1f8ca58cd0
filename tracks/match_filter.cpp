#include "tracks/match_filter.h"

namespace velunor {
namespace {

bool passes_ratio(const TwoNearest& n, double ratio) {
  return n.first >= 0 && (n.second < 0 || n.first_distance < ratio * n.second_distance);
}

}  // namespace

std::vector<std::pair<int, int>> mutual_ratio_matches(const std::vector<TwoNearest>& a_to_b,
                                                      const std::vector<TwoNearest>& b_to_a,
                                                      double ratio) {
  std::vector<std::pair<int, int>> out;
  const int nb = static_cast<int>(b_to_a.size());
  for (int a = 0; a < static_cast<int>(a_to_b.size()); ++a) {
    const TwoNearest& n = a_to_b[a];
    if (!passes_ratio(n, ratio) || n.first >= nb) continue;
    // The reverse direction must agree; its own ratio test is not asked for, since a twin
    // feature of a would fail it for a match that is unique from a's side.
    if (b_to_a[n.first].first == a) out.emplace_back(a, n.first);
  }
  return out;
}

std::vector<std::pair<int, int>> matches_near_prediction(
    const std::vector<std::pair<int, int>>& matches, const Eigen::Matrix2Xd& predicted_in_b,
    const std::vector<bool>& valid, const Eigen::Matrix2Xd& pixels_b, double bound) {
  std::vector<std::pair<int, int>> out;
  for (const auto& [a, b] : matches) {
    if (a < 0 || a >= static_cast<int>(valid.size()) || !valid[a] || a >= predicted_in_b.cols() ||
        b < 0 || b >= pixels_b.cols())
      continue;
    if ((predicted_in_b.col(a) - pixels_b.col(b)).norm() <= bound) out.emplace_back(a, b);
  }
  return out;
}

}  // namespace velunor
