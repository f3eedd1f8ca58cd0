/*
 * Merges pairwise matches into tracks across views. Each feature gets one global number, matches
 * join these numbers in disjoint sets, and the sets are read back as lists of view and feature.
 * Numbering view by view is what orders the members and the tracks.
 */
#include "tracks/build_tracks.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace velunor {
namespace {

struct DisjointSets {
  std::vector<int> parent;
  explicit DisjointSets(int n) : parent(static_cast<std::size_t>(n)) {
    std::iota(parent.begin(), parent.end(), 0);
  }
  // Each step also hangs x on its grandparent, which shortens the path for later calls.
  int find(int x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  // The smaller root stays, so the result does not depend on the order of the unions.
  void join(int a, int b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

}  // namespace

std::vector<std::vector<FeatureRef>> build_tracks(const std::vector<int>& features_per_view,
                                                  const std::vector<PairMatches>& pairs) {
  const int n_views = static_cast<int>(features_per_view.size());
  std::vector<int> offset(features_per_view.size() + 1, 0);
  // Counts 3, 0, 2 give offsets 0, 3, 3, 5, so feature 1 of view 2 is number 4.
  for (int i = 0; i < n_views; ++i) offset[i + 1] = offset[i] + std::max(0, features_per_view[i]);
  DisjointSets sets(offset.back());
  std::vector<bool> matched(static_cast<std::size_t>(offset.back()), false);
  auto valid = [&](int view, int feature) {
    return view >= 0 && view < n_views && feature >= 0 && feature < features_per_view[view];
  };
  for (const PairMatches& p : pairs) {
    // Joining two features of one view would get their whole track dropped below.
    if (p.view_a == p.view_b) continue;
    for (const auto& [fa, fb] : p.matches) {
      if (!valid(p.view_a, fa) || !valid(p.view_b, fb)) continue;
      const int a = offset[p.view_a] + fa, b = offset[p.view_b] + fb;
      sets.join(a, b);
      matched[a] = matched[b] = true;
    }
  }
  // Members by root, in global index order, which is view order.
  std::map<int, std::vector<FeatureRef>> groups;
  for (int i = 0; i < n_views; ++i)
    for (int f = 0; f < features_per_view[i]; ++f)
      if (matched[offset[i] + f]) groups[sets.find(offset[i] + f)].push_back({i, f});
  std::vector<std::vector<FeatureRef>> tracks;
  for (auto& [root, members] : groups) {
    // Members are sorted by view, so two features of one view are neighbours and comparing
    // adjacent entries is enough.
    bool conflict = false;
    for (std::size_t k = 1; k < members.size(); ++k)
      conflict = conflict || members[k].view == members[k - 1].view;
    if (!conflict && members.size() >= 2) tracks.push_back(std::move(members));
  }
  return tracks;
}

}  // namespace velunor
