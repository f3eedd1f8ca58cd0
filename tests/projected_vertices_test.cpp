// The nearest projected vertex within a radius, against a search of every vertex.
#include "tracks/projected_vertices.h"

#include <gtest/gtest.h>

#include <random>

namespace velunor::test {
namespace {

// The strict comparison leaves out a vertex exactly at the radius and gives a tie to the lowest
// index; -1 means none.
int brute_nearest(const Eigen::Matrix2Xd& pixels, const Eigen::Vector2d& q, double radius) {
  int best = -1;
  double best_d2 = radius * radius;
  for (int j = 0; j < pixels.cols(); ++j) {
    const double d2 = (pixels.col(j) - q).squaredNorm();
    if (d2 < best_d2) {
      best_d2 = d2;
      best = j;
    }
  }
  return best;
}

TEST(ProjectedVertices, MatchesTheFullSearch) {
  std::mt19937 rng(3);
  // Starting at -20 brings in negative coordinates for both vertices and queries.
  std::uniform_real_distribution<double> u(-20.0, 660.0), v(-20.0, 500.0);
  const int n = 3000;
  Eigen::Matrix2Xd pixels(2, n);
  Eigen::Matrix3Xd points = Eigen::Matrix3Xd::Random(3, n);
  for (int j = 0; j < n; ++j) pixels.col(j) << u(rng), v(rng);
  // Radius 12 with cell 1 reaches across many cells, while radius 0.5 with cell 50 mostly stays
  // inside one.
  for (double cell : {1.0, 4.0, 8.0, 50.0}) {
    const ProjectedVertices lookup(pixels, points, cell);
    for (double radius : {0.5, 3.0, 12.0}) {
      int found = 0;
      for (int k = 0; k < 300; ++k) {
        const Eigen::Vector2d q(u(rng), v(rng));
        const int got = lookup.nearest(q, radius);
        EXPECT_EQ(got, brute_nearest(pixels, q, radius)) << "cell " << cell << " radius " << radius;
        found += got >= 0;
      }
      if (radius >= 12.0) {
        // 3000 vertices on 680 x 520 pixels put about 3.8 in a circle of radius 12, so some 2 % of
        // the 300 queries should miss.
        EXPECT_GT(found, 250);  // the test reaches the found case
      }
    }
  }
  EXPECT_EQ(ProjectedVertices(pixels, points).points().col(17), points.col(17));
}

TEST(ProjectedVertices, EmptyAndFarQueriesFindNothing) {
  const ProjectedVertices none(Eigen::Matrix2Xd(2, 0), Eigen::Matrix3Xd(3, 0));
  EXPECT_EQ(none.nearest({10, 10}, 5.0), -1);
  Eigen::Matrix2Xd one(2, 1);
  one << 100, 100;
  const ProjectedVertices single(one, Eigen::Matrix3Xd::Zero(3, 1));
  // The offset (3, 4) is a distance of 5, between the two radii.
  EXPECT_EQ(single.nearest({103, 104}, 5.1), 0);
  EXPECT_EQ(single.nearest({103, 104}, 4.9), -1);
  EXPECT_EQ(single.nearest({-1e9, 1e9}, 5.0), -1);
  // NaN has no cell, yet the answer must still be -1.
  EXPECT_EQ(single.nearest({std::nan(""), 100}, 5.0), -1);
}

}  // namespace
}  // namespace velunor::test
