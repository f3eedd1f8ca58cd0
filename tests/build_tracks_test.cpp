// Tracks from pair matches: chaining, conflicting matches, bad indices, and independence from
// the order the pairs come in.
#include "tracks/build_tracks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace velunor::test {
namespace {

using Track = std::vector<FeatureRef>;

// Flattens tracks to (view, feature) pairs so that EXPECT_EQ can compare them with the standard
// operators. Nothing is sorted here, so the comparisons also check the order of the tracks and the
// order within a track.
std::vector<std::vector<std::pair<int, int>>> as_pairs(const std::vector<Track>& tracks) {
  std::vector<std::vector<std::pair<int, int>>> out;
  for (const Track& t : tracks) {
    out.emplace_back();
    for (const FeatureRef& r : t) out.back().emplace_back(r.view, r.feature);
  }
  return out;
}

// Entry v of features is the feature count of view v, so {3, 3, 3} allows indices 0 to 2 in three
// views.
struct TrackCase {
  const char* name;
  std::vector<int> features;
  std::vector<PairMatches> pairs;
  std::vector<std::vector<std::pair<int, int>>> expected;  // (view, feature) per track
};

TEST(BuildTracks, TableOfMatchSets) {
  // In the conflict case, (0,0)-(1,0), (1,0)-(2,0) and (0,0)-(2,1) join features 0 and 1 of view
  // 2, so that group yields nothing, while the separate match (0,2)-(1,2) survives.
  const TrackCase cases[] = {
      {"a chain over three views", {3, 3, 3}, {{0, 1, {{0, 2}}}, {1, 2, {{2, 1}}}},
       {{{0, 0}, {1, 2}, {2, 1}}}},
      {"a loop closes into one track", {2, 2, 2},
       {{0, 1, {{1, 0}}}, {1, 2, {{0, 0}}}, {0, 2, {{1, 0}}}}, {{{0, 1}, {1, 0}, {2, 0}}}},
      {"two features of one view joined: the track goes",
       {2, 2, 2},
       {{0, 1, {{0, 0}, {1, 1}}}, {1, 2, {{0, 0}, {1, 0}}}},
       {}},
      {"a conflict drops its track only", {3, 3, 3},
       {{0, 1, {{0, 0}, {2, 2}}}, {1, 2, {{0, 0}}}, {0, 2, {{0, 1}}}},
       {{{0, 2}, {1, 2}}}},
      {"independent matches, ordered by first feature", {4, 4},
       {{0, 1, {{3, 0}, {1, 2}}}}, {{{0, 1}, {1, 2}}, {{0, 3}, {1, 0}}}},
      {"indices outside the views and self pairs are ignored", {2, 2},
       {{0, 1, {{0, 5}, {-1, 0}, {1, 1}}}, {0, 0, {{0, 1}}}, {0, 7, {{0, 0}}}},
       {{{0, 1}, {1, 1}}}},
      {"no matches, no tracks", {5, 5}, {}, {}},
  };
  for (const TrackCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(as_pairs(build_tracks(c.features, c.pairs)), c.expected);
  }
}

TEST(BuildTracks, SameTracksWhateverTheOrderOfPairsAndMatches) {
  // Random matches among 5 views of 30 features each.
  std::mt19937 rng(5);
  // Both bounds are inclusive, so 0 to 29 fits the 30 features per view passed to build_tracks.
  std::uniform_int_distribution<int> feature(0, 29);
  std::vector<PairMatches> pairs;
  for (int a = 0; a < 5; ++a)
    for (int b = a + 1; b < 5; ++b) {
      PairMatches p{a, b, {}};
      for (int k = 0; k < 8; ++k) p.matches.emplace_back(feature(rng), feature(rng));
      pairs.push_back(p);
    }
  const std::vector<int> features(5, 30);
  const auto reference = as_pairs(build_tracks(features, pairs));
  // Without a track here the comparisons and the checks on the reference below would pass without
  // testing anything.
  EXPECT_FALSE(reference.empty());
  for (int trial = 0; trial < 5; ++trial) {
    // The shuffles work in place and accumulate over the trials; the reference was built before
    // the first one.
    std::shuffle(pairs.begin(), pairs.end(), rng);
    for (PairMatches& p : pairs) std::shuffle(p.matches.begin(), p.matches.end(), rng);
    EXPECT_EQ(as_pairs(build_tracks(features, pairs)), reference);
  }
  // Every track: at least two views, each view once, in view order.
  for (const auto& t : reference) {
    EXPECT_GE(t.size(), 2u);
    // The strict comparison covers both claims: a repeated view fails it just as a wrong order
    // does.
    for (std::size_t k = 1; k < t.size(); ++k) EXPECT_LT(t[k - 1].first, t[k].first);
  }
}

}  // namespace
}  // namespace velunor::test
