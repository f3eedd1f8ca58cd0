/*
 * Refines a triangle mesh by repeated 1-to-4 splits. Each level reads the previous level's
 * vertices and faces, appends one midpoint per distinct edge and replaces the face list.
 */
#include "tools/subdivide_mesh.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace velunor {
namespace {

// One 1-to-4 split. Face k's four children are rows 4k .. 4k + 3, so a coarse face's fine
// triangles stay together through every level.
void split_once(Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  std::unordered_map<std::uint64_t, int> midpoint;
  midpoint.reserve(static_cast<std::size_t>(F.rows()) * 2);
  std::vector<Eigen::RowVector3d> added;
  const int n = static_cast<int>(V.rows());
  auto middle = [&](int a, int b) {
    // The smaller index goes into the high half, so edge 7-2 of one face and 2-7 of its neighbour
    // share a key and hence a midpoint; separate ones would open a seam.
    const std::uint64_t key = (static_cast<std::uint64_t>(std::min(a, b)) << 32) |
                              static_cast<std::uint32_t>(std::max(a, b));
    const auto found = midpoint.find(key);
    if (found != midpoint.end()) return found->second;
    const int index = n + static_cast<int>(added.size());
    added.push_back(0.5 * (V.row(a) + V.row(b)));
    midpoint.emplace(key, index);
    return index;
  };
  Eigen::MatrixXi G(4 * F.rows(), 3);
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const int a = F(f, 0), b = F(f, 1), c = F(f, 2);
    const int ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
    // All children keep the parent's winding. With three vertices, face 0 1 2 becomes 0 3 5, 3 1
    // 4, 5 4 2 and 3 4 5.
    G.row(4 * f + 0) << a, ab, ca;
    G.row(4 * f + 1) << ab, b, bc;
    G.row(4 * f + 2) << ca, bc, c;
    G.row(4 * f + 3) << ab, bc, ca;
  }
  // The conservative form keeps the existing rows, which a plain resize may discard.
  V.conservativeResize(n + static_cast<Eigen::Index>(added.size()), 3);
  for (std::size_t k = 0; k < added.size(); ++k) V.row(n + static_cast<Eigen::Index>(k)) = added[k];
  F = std::move(G);
}

}  // namespace

void subdivide_midpoints(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int levels,
                         Eigen::MatrixXd& V_fine, Eigen::MatrixXi& F_fine) {
  V_fine = V;
  F_fine = F;
  for (int level = 0; level < levels; ++level) split_once(V_fine, F_fine);
}

}  // namespace velunor
