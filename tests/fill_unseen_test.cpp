#include "color/fill_unseen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "helpers/test_helpers.h"

namespace velunor {
namespace {

// A path of vertices along x at the given positions, as degenerate triangles (a, b, b) that
// give each consecutive pair one edge.
void path_mesh(const std::vector<double>& xs, Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  const int n = static_cast<int>(xs.size());
  V = Eigen::MatrixXd::Zero(n, 3);
  for (int i = 0; i < n; ++i) V(i, 0) = xs[i];
  F.resize(n - 1, 3);
  for (int i = 0; i + 1 < n; ++i) F.row(i) << i, i + 1, i + 1;
}

// On a path with its ends seen, the harmonic fill with inverse-length weights is the linear
// interpolation along the path's length, whatever the spacing.
TEST(FillUnseen, PathIsInterpolatedLinearlyByLength) {
  const std::vector<std::vector<double>> spacings = {
      {0, 1, 2, 3, 4},            // even
      {0, 0.1, 0.5, 2.0, 4.0},    // uneven: weights must follow length, not count
      {0, 3.9, 4.0},              // one short, one long edge
      {-2, -1.5, 7.25, 7.3, 10}};  // negative start
  for (const std::vector<double>& xs : spacings) {
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    path_mesh(xs, V, F);
    const int n = static_cast<int>(xs.size());
    Eigen::MatrixXd C = Eigen::MatrixXd::Zero(n, 3);
    C.row(0) << 0.0, 1.0, 0.2;
    C.row(n - 1) << 1.0, 0.0, 0.6;
    VertexFlags seen(n, false);
    seen[0] = seen[n - 1] = true;
    const FillResult r = fill_unseen_colors(V, F, C, seen);
    EXPECT_EQ(r.filled, n - 2);
    EXPECT_EQ(r.unreachable, 0);
    const double length = xs.back() - xs.front();
    for (int i = 0; i < n; ++i) {
      const double s = (xs[i] - xs.front()) / length;
      const Eigen::RowVector3d expected = (1 - s) * C.row(0) + s * C.row(n - 1);
      EXPECT_LT(test::max_abs_diff(r.C.row(i), expected), 1e-12) << "x = " << xs[i];
    }
  }
}

// A seen vertex keeps its colour; with a single seen end, the path takes its colour.
TEST(FillUnseen, SeenColoursStayAndOneSourceSpreadsEverywhere) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  path_mesh({0, 1, 3, 6}, V, F);
  Eigen::MatrixXd C(4, 3);
  C << 0.3, 0.4, 0.5, 0.9, 0.9, 0.9, 0, 0, 0, 0.7, 0.1, 0.2;  // stale values on unseen rows
  const VertexFlags seen = {true, false, false, false};
  const FillResult r = fill_unseen_colors(V, F, C, seen);
  EXPECT_EQ(r.filled, 3);
  for (int i = 0; i < 4; ++i) EXPECT_LT(test::max_abs_diff(r.C.row(i), C.row(0)), 1e-12) << i;
}

// A second component that no view saw has nothing to spread: it keeps its colours and is
// counted; the seen component is filled as if alone.
TEST(FillUnseen, ComponentWithoutSeenVertexKeepsItsColoursAndIsCounted) {
  Eigen::MatrixXd V(7, 3);
  V << 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0,  // a quad: two triangles
      5, 0, 0, 6, 0, 0, 5, 1, 0;            // a lone triangle
  Eigen::MatrixXi F(3, 3);
  F << 0, 1, 2, 1, 3, 2, 4, 5, 6;
  Eigen::MatrixXd C = Eigen::MatrixXd::Zero(7, 3);
  C.row(0) << 1, 0, 0;
  C.row(3) << 0, 0, 1;
  const VertexFlags seen = {true, false, false, true, false, false, false};
  const FillResult r = fill_unseen_colors(V, F, C, seen);
  EXPECT_EQ(r.filled, 2);
  EXPECT_EQ(r.unreachable, 3);
  EXPECT_EQ(r.unreachable_parts, 1);
  // Vertices 1 and 2 are each joined to 0, to 3 and to each other by edges of equal or
  // symmetric lengths: both land on the mean of the two seen colours.
  for (int i : {1, 2}) EXPECT_LT(test::max_abs_diff(r.C.row(i), Eigen::RowVector3d(0.5, 0, 0.5)), 1e-12);
  for (int i : {4, 5, 6}) EXPECT_EQ(r.C.row(i), Eigen::RowVector3d::Zero()) << i;
}

// Degenerate inputs: every vertex seen, none seen, a duplicated vertex (zero-length edge),
// a face index out of range; none may crash, and the result stays finite.
TEST(FillUnseen, DegenerateInputs) {
  Eigen::MatrixXd V(4, 3);
  V << 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0;  // vertices 1 and 2 coincide
  Eigen::MatrixXi F(3, 3);
  F << 0, 1, 3, 1, 2, 3, 0, 9, 3;
  Eigen::MatrixXd C(4, 3);
  C << 0.2, 0.2, 0.2, 0.4, 0.4, 0.4, 0, 0, 0, 0.8, 0.8, 0.8;
  struct Case {
    const char* name;
    VertexFlags seen;
    long filled, unreachable;
  };
  const std::vector<Case> cases = {{"all seen", {true, true, true, true}, 0, 0},
                                   {"none seen", {false, false, false, false}, 0, 4},
                                   {"duplicate unseen", {true, true, false, true}, 1, 0}};
  for (const Case& c : cases) {
    const FillResult r = fill_unseen_colors(V, F, C, c.seen);
    EXPECT_EQ(r.filled, c.filled) << c.name;
    EXPECT_EQ(r.unreachable, c.unreachable) << c.name;
    EXPECT_TRUE(r.C.allFinite()) << c.name;
    for (int i = 0; i < 4; ++i) {
      if (c.seen[i] || c.unreachable > 0) {
        EXPECT_EQ(r.C.row(i), C.row(i)) << c.name << " " << i;
      }
    }
  }
  // The duplicate of a seen vertex, joined to it by a zero-length edge, takes its colour.
  const FillResult dup = fill_unseen_colors(V, F, C, {true, true, false, true});
  EXPECT_LT(test::max_abs_diff(dup.C.row(2), C.row(1)), 1e-6);
  // Sizes that do not match leave the colours as given.
  EXPECT_EQ(fill_unseen_colors(V, F, C, {true, false}).C, C);
}

}  // namespace
}  // namespace velunor
