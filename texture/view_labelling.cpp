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

bool has_view(const std::vector<FaceCandidate>& c, int view) {
  return std::any_of(c.begin(), c.end(), [view](const FaceCandidate& x) { return x.view == view; });
}

// One expansion move towards `alpha`; true when it lowered the energy.
bool expand(int alpha, std::vector<int>& labels,
            const std::vector<std::vector<FaceCandidate>>& candidates,
            const std::vector<std::vector<int>>& neighbours, const LabellingCosts& costs,
            double& energy) {
  const int m = static_cast<int>(labels.size());
  std::vector<int> node(m, -1);
  int n = 0;
  for (int f = 0; f < m; ++f)
    if (labels[f] != alpha && has_view(candidates[f], alpha)) node[f] = n++;
  if (n == 0) return false;
  Graph g(n, n * 3);
  g.add_node(n);
  // Sink side: the face takes alpha; source side: it keeps its label.
  const auto unary = [&g](int i, double keep, double take) { g.add_tweights(i, take, keep); };
  const double w = costs.smoothness;
  for (int f = 0; f < m; ++f) {
    if (node[f] < 0) continue;
    unary(node[f], data_cost(candidates[f], labels[f]), data_cost(candidates[f], alpha));
    for (int h : neighbours[f]) {
      if (node[h] < 0) {
        // A fixed neighbour: its label stays.
        unary(node[f], labels[f] != labels[h] ? w : 0.0, alpha != labels[h] ? w : 0.0);
      } else if (h > f) {
        // Potts on (keep, keep) = w [l_f != l_h], (keep, take) = (take, keep) = w, (take, take) =
        // 0.
        const double A = labels[f] != labels[h] ? w : 0.0, B = w, C = w, D = 0.0;
        unary(node[f], 0.0, C - A);
        unary(node[h], 0.0, D - C);
        g.add_edge(node[f], node[h], B + C - A - D, 0.0);
        // The constant A is common to both outcomes of the pair.
      }
    }
  }
  g.maxflow();
  std::vector<int> proposal = labels;
  for (int f = 0; f < m; ++f)
    if (node[f] >= 0 && g.what_segment(node[f]) == Graph::SINK) proposal[f] = alpha;
  const double e = labelling_energy(proposal, candidates, neighbours, costs);
  if (e < energy - 1e-12) {
    labels.swap(proposal);
    energy = e;
    return true;
  }
  return false;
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
  for (int round = 0; round < max_rounds; ++round) {
    bool lowered = false;
    for (int alpha = 0; alpha < n_views; ++alpha)
      lowered = expand(alpha, labels, candidates, neighbours, costs, energy) || lowered;
    if (!lowered) break;
  }
  return labels;
}

}  // namespace velunor
