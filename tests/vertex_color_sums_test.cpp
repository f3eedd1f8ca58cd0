/*
 * Checks that integer sums of colour samples give each vertex the mean colour of the views that
 * see it. Random scenes go through add_vertex_color_samples, which adds a range of views to a
 * table of 64-bit words, and colors_from_sums then turns the table into colours and returns how
 * many vertices no view saw. Because the words are integers, tables made from separate ranges can
 * be added word by word, and the tests compare them for exact equality. The means are held against
 * a separately computed reference in double precision, within 1e-12.
 */
#include "color/vertex_color_sums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "app/view_blocks.h"
#include "helpers/color_reference.h"
#include "helpers/test_helpers.h"

namespace velunor {
namespace {

const Intrinsics kIntrinsics = {60.0, 60.0, 31.5, 23.5};

// Random vertices about 1 unit in front of cameras turned a little from the identity, noise
// images and random visibility: a stand-in for what the colour phase sees.
struct Scene {
  Eigen::MatrixXd V;
  Eigen::Matrix3Xd N;
  Poses poses;
  std::vector<View> views;
  std::vector<VertexFlags> flags;
};

Scene random_scene(int n_vertices, int n_views, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  Scene s;
  s.V.resize(n_vertices, 3);
  s.N.resize(3, n_vertices);
  for (int k = 0; k < n_vertices; ++k) {
    // At these depths, and with turns of at most 0.05 rad, a vertex lands within 25 columns and 14
    // rows of the image centre. It stays inside the 64 by 48 image, so the flags alone decide
    // which views see it.
    s.V.row(k) << 0.3 * unit(rng), 0.2 * unit(rng), 1.0 + 0.1 * unit(rng);
    s.N.col(k) = Eigen::Vector3d(unit(rng), unit(rng), -2.0).normalized();
  }
  for (int j = 0; j < n_views; ++j) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    const double a = 0.05 * unit(rng);
    pose.topLeftCorner<3, 3>() << std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0,
        std::cos(a);
    pose(0, 3) = 0.02 * unit(rng);
    s.poses.push_back(pose);
    View view;
    view.image.create(48, 64, CV_32FC3);
    // The noise comes from OpenCV's own generator, not from rng, so the seed does not fix the
    // images and results are comparable only within one Scene.
    cv::randu(view.image, cv::Scalar::all(0.0), cv::Scalar::all(1.0));
    s.views.push_back(view);
    VertexFlags flags(n_vertices);
    for (int k = 0; k < n_vertices; ++k) flags[k] = unit(rng) > -0.4;
    s.flags.push_back(flags);
  }
  return s;
}

// The scene's views as the colour sums take them, with the levels they point to.
struct Views {
  std::vector<PyramidLevel> levels;
  std::vector<ColorView> views;

  explicit Views(const Scene& s) : levels(s.views.size()), views(s.views.size()) {
    for (std::size_t j = 0; j < views.size(); ++j) {
      levels[j].image = s.views[j].image;
      levels[j].K = kIntrinsics;
      // The levels have their full number before pointers to them are taken, so the pointers stay
      // valid. A copy would still point at the original's levels, hence the deleted copy
      // operations.
      views[j].level = &levels[j];
      views[j].pose = s.poses[j];
    }
  }
  Views(const Views&) = delete;
  Views& operator=(const Views&) = delete;
};

std::vector<std::int64_t> sums_of(const Scene& s, int first, int end) {
  std::vector<std::int64_t> sums;
  add_vertex_color_samples(s.V, Views(s).views, s.flags, first, end, sums);
  return sums;
}

TEST(VertexColorSums, MeansAgreeWithTheWeightOrderedMeanToTheLastBits) {
  // Enough vertices for the threaded path; some vertices seen by no view.
  const Scene s = random_scene(3000, 9, 4);
  std::vector<std::vector<double>> weights(s.views.size());
  for (std::size_t j = 0; j < s.views.size(); ++j)
    test::compute_view_weights(s.poses[j], s.N, s.flags[j], weights[j]);
  Eigen::MatrixXd expected;
  test::estimate_vertex_colors(s.V, s.poses, kIntrinsics, s.views, s.flags, weights, expected);
  Eigen::MatrixXd C;
  const long long unseen = colors_from_sums(sums_of(s, 0, 9), C);
  EXPECT_LE(test::max_abs_diff(C, expected), 1e-12);
  // Without this check two all-black results would pass as agreement.
  EXPECT_GT(test::max_abs_diff(expected, Eigen::MatrixXd::Zero(3000, 3)), 0.5);

  long long none = 0;
  for (int k = 0; k < 3000; ++k) {
    bool seen = false;
    for (const VertexFlags& f : s.flags) seen = seen || f[k];
    if (!seen) {
      ++none;
      EXPECT_EQ(C.row(k), Eigen::RowVector3d::Zero());
    }
  }
  EXPECT_EQ(unseen, none);
}

TEST(VertexColorSums, BlocksOfViewsAddUpToTheWholeTableExactly) {
  const int n_views = 7;
  const Scene s = random_scene(1500, n_views, 9);
  const std::vector<std::int64_t> whole = sums_of(s, 0, n_views);
  ASSERT_EQ(whole.size(), 1500u * kColorSumWords);
  for (const int processes : {2, 3, 7}) {
    std::vector<std::int64_t> joined(whole.size(), 0);
    for (int rank = 0; rank < processes; ++rank) {
      // A view left out or taken twice by the blocks would change the joined sums.
      const ViewBlock b = view_block(n_views, rank, processes);
      const std::vector<std::int64_t> part = sums_of(s, b.first, b.end);
      for (std::size_t w = 0; w < joined.size(); ++w) joined[w] += part[w];
    }
    EXPECT_EQ(joined, whole) << processes << " processes";
  }
  // A table that already holds sums is added to, not replaced.
  std::vector<std::int64_t> twice = whole;
  add_vertex_color_samples(s.V, Views(s).views, s.flags, 0, n_views, twice);
  for (std::size_t w = 0; w < whole.size(); ++w) ASSERT_EQ(twice[w], 2 * whole[w]) << w;
}

TEST(VertexColorSums, ViewsOutsideTheListsSeeNothing) {
  const Scene s = random_scene(50, 2, 1);
  std::vector<std::int64_t> sums;
  // Only views 0 and 1 exist, so the range 1 to 5 counts as 1 to 2. The empty range below still
  // gives a table for 50 vertices, all of them unseen.
  add_vertex_color_samples(s.V, Views(s).views, s.flags, 1, 5, sums);
  EXPECT_EQ(sums, sums_of(s, 1, 2));
  Eigen::MatrixXd C;
  EXPECT_EQ(colors_from_sums(sums_of(s, 2, 2), C), 50);
  EXPECT_EQ(C, Eigen::MatrixXd::Zero(50, 3));
}

}  // namespace
}  // namespace velunor
