#include "texture/view_labelling.h"

#include <maxflow.h>

#include <algorithm>

namespace velunor {
namespace {

using Graph = maxflow::Graph<double, double, double>;

double best_quality(const std::vector<FaceCandidate>& c) {
  double best = 0;
  for (const FaceCandidate& x : c) best = std::max(best, x.quality);
  return best;
}

double data_cost(const std::vector<FaceCandidate>& c, int label) {
  if (label == kNoView) return c.empty() ? 0.0 : kForbidden;
  const double best = best_quality(c);
  for (const FaceCandidate& x : c)
    if (x.view == label) return best > 0 ? 1.0 - x.quality / best : 0.0;
  return kForbidden;
}

// Per face its candidates' data costs, and per view the faces it may texture: looked up in
// every expansion move, which would otherwise rescan every face's candidates.
struct CostTable {
  std::vector<std::vector<std::pair<int, double>>> costs;  // per face (view, cost)
  std::vector<std::vector<int>> faces_of_view;

  CostTable(const std::vector<std::vector<FaceCandidate>>& candidates, int n_views)
      : costs(candidates.size()), faces_of_view(static_cast<std::size_t>(n_views)) {
    for (std::size_t f = 0; f < candidates.size(); ++f)
      for (const FaceCandidate& x : candidates[f]) {
        costs[f].emplace_back(x.view, data_cost(candidates[f], x.view));
        faces_of_view[static_cast<std::size_t>(x.view)].push_back(static_cast<int>(f));
      }
  }
  double cost(int f, int label) const {
    const auto& c = costs[static_cast<std::size_t>(f)];
    if (label == kNoView) return c.empty() ? 0.0 : kForbidden;
    for (const auto& [view, value] : c)
      if (view == label) return value;
    return kForbidden;
  }
};

// One expansion move towards `alpha`; true when it lowered the energy. `node` is all -1 on
// entry and on return.
bool expand(int alpha, std::vector<int>& labels, const CostTable& table,
            const std::vector<std::vector<int>>& neighbours, const LabellingCosts& costs,
            std::vector<int>& node, double& energy) {
  std::vector<int> movable;
  for (int f : table.faces_of_view[static_cast<std::size_t>(alpha)])
    if (labels[f] != alpha) movable.push_back(f);
  const int n = static_cast<int>(movable.size());
  if (n == 0) return false;
  for (int i = 0; i < n; ++i) node[movable[i]] = i;
  Graph g(n, n * 3);
  g.add_node(n);
  // Sink side: the face takes alpha; source side: it keeps its label.
  const auto unary = [&g](int i, double keep, double take) { g.add_tweights(i, take, keep); };
  const double w = costs.smoothness;
  for (int f : movable) {
    unary(node[f], table.cost(f, labels[f]), table.cost(f, alpha));
    for (int h : neighbours[f]) {
      if (node[h] < 0) {
        // A fixed neighbour: its label stays.
        unary(node[f], labels[f] != labels[h] ? w : 0.0, alpha != labels[h] ? w : 0.0);
      } else if (h > f) {
        // Potts on (keep, keep) = w [l_f != l_h], (keep, take) = (take, keep) = w,
        // (take, take) = 0.
        const double A = labels[f] != labels[h] ? w : 0.0, B = w, C = w, D = 0.0;
        unary(node[f], 0.0, C - A);
        unary(node[h], 0.0, D - C);
        g.add_edge(node[f], node[h], B + C - A - D, 0.0);
        // The constant A is common to both outcomes of the pair.
      }
    }
  }
  g.maxflow();
  // The energy's change from the faces that take alpha and the seams around them, each
  // neighbouring pair once.
  std::vector<int> taking;
  for (int f : movable)
    if (g.what_segment(node[f]) == Graph::SINK) taking.push_back(f);
  for (int f : movable) node[f] = -1;
  if (taking.empty()) return false;
  for (int f : taking) node[f] = 1;  // marks the faces that change
  double change = 0;
  for (int f : taking) {
    change += table.cost(f, alpha) - table.cost(f, labels[f]);
    for (int h : neighbours[f]) {
      const bool h_changes = node[h] > 0;
      if (h_changes && h < f) continue;
      const int new_h = h_changes ? alpha : labels[h];
      change += w * ((alpha != new_h ? 1.0 : 0.0) - (labels[f] != labels[h] ? 1.0 : 0.0));
    }
  }
  for (int f : taking) node[f] = -1;
  if (change >= -1e-12) return false;
  for (int f : taking) labels[f] = alpha;
  energy += change;
  return true;
}

}  // namespace

std::vector<int> greedy_labels(const std::vector<std::vector<FaceCandidate>>& candidates) {
  std::vector<int> labels(candidates.size(), kNoView);
  for (std::size_t f = 0; f < candidates.size(); ++f) {
    double best = -1;
    for (const FaceCandidate& c : candidates[f])
      if (c.quality > best) {
        best = c.quality;
        labels[f] = c.view;
      }
  }
  return labels;
}

double labelling_energy(const std::vector<int>& labels,
                        const std::vector<std::vector<FaceCandidate>>& candidates,
                        const std::vector<std::vector<int>>& neighbours,
                        const LabellingCosts& costs) {
  double e = 0;
  for (std::size_t f = 0; f < labels.size(); ++f) {
    e += data_cost(candidates[f], labels[f]);
    for (int h : neighbours[f])
      if (h > static_cast<int>(f) && labels[h] != labels[f]) e += costs.smoothness;
  }
  return e;
}

std::vector<int> expansion_labels(const std::vector<std::vector<FaceCandidate>>& candidates,
                                  const std::vector<std::vector<int>>& neighbours,
                                  const LabellingCosts& costs, int max_rounds) {
  std::vector<int> labels = greedy_labels(candidates);
  double energy = labelling_energy(labels, candidates, neighbours, costs);
  int n_views = 0;
  for (const auto& c : candidates)
    for (const FaceCandidate& x : c) n_views = std::max(n_views, x.view + 1);
  const CostTable table(candidates, n_views);
  std::vector<int> node(labels.size(), -1);
  for (int round = 0; round < max_rounds; ++round) {
    bool lowered = false;
    for (int alpha = 0; alpha < n_views; ++alpha)
      lowered = expand(alpha, labels, table, neighbours, costs, node, energy) || lowered;
    if (!lowered) break;
  }
  return labels;
}

}  // namespace velunor
