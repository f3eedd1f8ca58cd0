/*
 * Finds faces with a common edge by sorting instead of hashing: each face contributes three keyed
 * edges, equal keys form a run, and the faces of a run are linked to each other.
 */
#include "texture/face_adjacency.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace velunor {

std::vector<std::vector<int>> face_neighbours(const Eigen::MatrixXi& F) {
  // Sort (edge, face) pairs: faces of one edge end up side by side.
  std::vector<std::pair<std::uint64_t, int>> edges;
  edges.reserve(static_cast<std::size_t>(F.rows()) * 3);
  for (int f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t a = static_cast<std::uint32_t>(F(f, k));
      const std::uint64_t b = static_cast<std::uint32_t>(F(f, (k + 1) % 3));
      // The smaller vertex goes in the high half, so both directions give one key: 7-3 and 3-7 are
      // both 3 << 32 | 7.
      edges.push_back({std::min(a, b) << 32 | std::max(a, b), f});
    }
  std::sort(edges.begin(), edges.end());
  std::vector<std::vector<int>> neighbours(F.rows());
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i;
    while (j < edges.size() && edges[j].first == edges[i].first) ++j;
    for (std::size_t a = i; a < j; ++a)
      for (std::size_t b = i; b < j; ++b)
        if (edges[a].second != edges[b].second)
          neighbours[edges[a].second].push_back(edges[b].second);
    i = j;
  }
  for (std::vector<int>& n : neighbours) {
    // Faces sharing two edges were linked once per edge; sorting lets unique drop the repeats.
    std::sort(n.begin(), n.end());
    n.erase(std::unique(n.begin(), n.end()), n.end());
  }
  return neighbours;
}

}  // namespace velunor
