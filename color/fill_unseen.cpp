#include "color/fill_unseen.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <algorithm>
#include <vector>

namespace velunor {
namespace {

struct Edge {
  int a, b;
  double weight;
};

// Every edge of F once (both triangles of an inner edge name it), weighted by its inverse
// length. A zero-length edge (a duplicated vertex) gets the weight of a very short edge, so
// that the two copies agree instead of making the system singular.
std::vector<Edge> weighted_edges(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  const int n = static_cast<int>(V.rows());
  std::vector<std::pair<int, int>> pairs;
  pairs.reserve(static_cast<std::size_t>(F.rows()) * 3);
  for (Eigen::Index t = 0; t < F.rows(); ++t)
    for (int k = 0; k < 3; ++k) {
      const int a = F(t, k), b = F(t, (k + 1) % 3);
      if (a < 0 || b < 0 || a >= n || b >= n || a == b) continue;
      pairs.emplace_back(std::min(a, b), std::max(a, b));
    }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  double total = 0;
  std::vector<double> length(pairs.size());
  for (std::size_t e = 0; e < pairs.size(); ++e) {
    length[e] = (V.row(pairs[e].first) - V.row(pairs[e].second)).norm();
    total += length[e];
  }
  const double shortest = pairs.empty() ? 1.0 : 1e-6 * total / static_cast<double>(pairs.size());
  std::vector<Edge> edges;
  edges.reserve(pairs.size());
  for (std::size_t e = 0; e < pairs.size(); ++e)
    edges.push_back({pairs[e].first, pairs[e].second,
                     1.0 / std::max(length[e], shortest > 0 ? shortest : 1e-300)});
  return edges;
}

// Labels the connected components of the unseen vertices' subgraph (label -1 for a seen
// vertex); `reaches` tells per component whether any of its vertices has a seen neighbour.
void unseen_components(int n, const std::vector<Edge>& edges, const VertexFlags& seen,
                      std::vector<int>& label, std::vector<char>& reaches) {
  std::vector<int> parent(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) parent[i] = i;
  const auto find = [&parent](int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (const Edge& e : edges)
    if (!seen[e.a] && !seen[e.b]) parent[find(e.a)] = find(e.b);
  label.assign(static_cast<std::size_t>(n), -1);
  int count = 0;
  for (int i = 0; i < n; ++i)
    if (!seen[i]) {
      const int root = find(i);
      if (label[root] < 0) label[root] = count++;
      label[i] = label[root];
    }
  reaches.assign(static_cast<std::size_t>(count), 0);
  for (const Edge& e : edges)
    if (seen[e.a] != seen[e.b]) reaches[label[seen[e.a] ? e.b : e.a]] = 1;
}

}  // namespace

FillResult fill_unseen_colors(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                              const Eigen::MatrixXd& C, const VertexFlags& seen) {
  FillResult result;
  result.C = C;
  const int n = static_cast<int>(V.rows());
  if (C.rows() != n || static_cast<int>(seen.size()) != n) return result;
  const std::vector<Edge> edges = weighted_edges(V, F);
  std::vector<int> component;
  std::vector<char> reaches;
  unseen_components(n, edges, seen, component, reaches);

  // Unknowns: the unseen vertices whose component touches a seen vertex.
  std::vector<int> unknown(static_cast<std::size_t>(n), -1);
  int m = 0;
  for (int i = 0; i < n; ++i) {
    if (seen[i]) continue;
    if (reaches[component[i]]) unknown[i] = m++;
    else ++result.unreachable;
  }
  result.unreachable_parts = std::count(reaches.begin(), reaches.end(), 0);
  if (m == 0) return result;

  // L_uu x_u = W_us c_s: the graph Laplacian's rows of the unknowns, the fixed neighbours'
  // colours moved to the right-hand side. Every component of unknowns touches a fixed vertex,
  // so L_uu is symmetric positive definite.
  std::vector<Eigen::Triplet<double>> entries;
  Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(m, C.cols());
  Eigen::VectorXd diagonal = Eigen::VectorXd::Zero(m);
  for (const Edge& e : edges) {
    const int ua = unknown[e.a], ub = unknown[e.b];
    if (ua < 0 && ub < 0) continue;
    if (ua >= 0) diagonal(ua) += e.weight;
    if (ub >= 0) diagonal(ub) += e.weight;
    if (ua >= 0 && ub >= 0) {
      entries.emplace_back(ua, ub, -e.weight);
      entries.emplace_back(ub, ua, -e.weight);
    } else if (ua >= 0) {
      rhs.row(ua) += e.weight * C.row(e.b);
    } else {
      rhs.row(ub) += e.weight * C.row(e.a);
    }
  }
  for (int u = 0; u < m; ++u) entries.emplace_back(u, u, diagonal(u));
  Eigen::SparseMatrix<double> L(m, m);
  L.setFromTriplets(entries.begin(), entries.end());
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(L);
  if (solver.info() != Eigen::Success) return result;
  const Eigen::MatrixXd x = solver.solve(rhs);
  if (solver.info() != Eigen::Success || !x.allFinite()) return result;
  for (int i = 0; i < n; ++i)
    if (unknown[i] >= 0) result.C.row(i) = x.row(unknown[i]);
  result.filled = m;
  return result;
}

}  // namespace velunor
