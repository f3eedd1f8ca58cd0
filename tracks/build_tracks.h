#pragma once
// Feature tracks from matches between pairs of views: matched features joined transitively
// (union-find), a track that holds two different features of one view dropped.

#include <utility>
#include <vector>

namespace velunor {

// A feature of a view: the view's index and the feature's index among the view's features.
struct FeatureRef {
  int view = 0;
  int feature = 0;
};

// The matches found between two views: pairs (feature in view_a, feature in view_b).
struct PairMatches {
  int view_a = 0, view_b = 0;
  std::vector<std::pair<int, int>> matches;
};

// The tracks the matches make: each a list of features of distinct views, ordered by view,
// seen in at least two views. `features_per_view[i]` is view i's feature count; matches with
// an index outside it are ignored. A track whose features include two of one view (the
// matches contradict each other) is dropped whole. Tracks are ordered by their first feature.
std::vector<std::vector<FeatureRef>> build_tracks(const std::vector<int>& features_per_view,
                                                  const std::vector<PairMatches>& pairs);

}  // namespace velunor
