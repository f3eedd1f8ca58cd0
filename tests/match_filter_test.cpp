// Match filtering: the ratio test with the mutual check, and the agreement with the start
// poses' prediction.
#include "tracks/match_filter.h"

#include <gtest/gtest.h>

namespace velunor::test {
namespace {

using Matches = std::vector<std::pair<int, int>>;

struct RatioCase {
  const char* name;
  std::vector<TwoNearest> a_to_b, b_to_a;
  Matches expected;
};

TEST(MutualRatioMatches, TableOfNeighbourhoods) {
  const RatioCase cases[] = {
      {"clear and mutual", {{1, 0, 10, 30}}, {{-1, -1, 0, 0}, {0, 1, 10, 12}}, {{0, 1}}},
      {"too close a second neighbour", {{1, 0, 10, 11}}, {{-1, -1, 0, 0}, {0, -1, 10, 0}}, {}},
      {"not mutual", {{1, 0, 10, 30}, {1, 0, 5, 30}}, {{-1, -1, 0, 0}, {1, 0, 5, 40}}, {{1, 1}}},
      {"a lone neighbour passes", {{0, -1, 7, 0}}, {{0, -1, 7, 0}}, {{0, 0}}},
      {"no neighbour", {{-1, -1, 0, 0}}, {{-1, -1, 0, 0}}, {}},
      {"a neighbour outside b", {{4, 0, 1, 10}}, {{0, -1, 1, 0}}, {}},
  };
  for (const RatioCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mutual_ratio_matches(c.a_to_b, c.b_to_a, 0.8), c.expected);
  }
}

TEST(MatchesNearPrediction, KeepsThoseWithinTheBound) {
  Eigen::Matrix2Xd predicted(2, 4), pixels_b(2, 4);
  predicted << 10, 50, 100, 200,  //
      10, 50, 100, 200;
  pixels_b << 13, 90, 100, 201,  //
      14, 50, 100, 200;
  const std::vector<bool> valid = {true, true, false, true};
  const Matches matches = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {3, 7}, {9, 0}};
  struct Case {
    double bound;
    Matches expected;
  };
  // (0, 0) lies 5 px off, (1, 1) 40 px; (2, 2) has no prediction; (3, 3) 1 px; the last two
  // name features that do not exist.
  const Case cases[] = {{0.5, {}}, {1.0, {{3, 3}}}, {5.0, {{0, 0}, {3, 3}}},
                        {100.0, {{0, 0}, {1, 1}, {3, 3}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    EXPECT_EQ(matches_near_prediction(matches, predicted, valid, pixels_b, c.bound), c.expected);
  }
}

}  // namespace
}  // namespace velunor::test
