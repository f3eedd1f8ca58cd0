#pragma once
// The view each face takes its texture from: a data term per face and view, and a Potts
// smoothness term that prefers one view for neighbouring faces.

#include <vector>

#include "texture/face_candidates.h"

namespace velunor {

// A face's label: a view index, or kNoView for a face no view may texture.
inline constexpr int kNoView = -1;

// The energy's terms. A face's data cost for a candidate view is 1 - quality / (the face's
// best quality), in [0, 1); a view that is no candidate costs kForbidden. Each pair of
// neighbouring faces with different labels costs `smoothness`.
struct LabellingCosts {
  double smoothness = 0.5;
};
inline constexpr double kForbidden = 1e9;

// Per face its candidate of highest quality; kNoView where there is none.
std::vector<int> greedy_labels(const std::vector<std::vector<FaceCandidate>>& candidates);

// The energy of `labels`: data costs plus smoothness over each neighbouring pair once.
double labelling_energy(const std::vector<int>& labels,
                        const std::vector<std::vector<FaceCandidate>>& candidates,
                        const std::vector<std::vector<int>>& neighbours,
                        const LabellingCosts& costs);

// Alpha-expansion from the greedy labels: for each view in turn, one min-cut (Boykov-Kolmogorov
// max-flow) decides which faces switch to it; rounds repeat until none lowers the energy
// (at most `max_rounds`). The energy never rises above the greedy labels'.
std::vector<int> expansion_labels(const std::vector<std::vector<FaceCandidate>>& candidates,
                                  const std::vector<std::vector<int>>& neighbours,
                                  const LabellingCosts& costs, int max_rounds = 4);

}  // namespace velunor
