#include "color/vertex_colors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "camera/projection.h"
#include "helpers/color_reference.h"
#include "helpers/test_helpers.h"
#include "image/sample_bilinear.h"

namespace velunor {
namespace {

// fx = fy = 1, cx = cy = 0: with the identity pose a vertex (u, v, 1) lands on pixel (u, v).
const Intrinsics kUnit = {1.0, 1.0, 0.0, 0.0};

cv::Mat constant_image(double c0, double c1, double c2) {
  return cv::Mat(16, 16, CV_32FC3, cv::Scalar(c0, c1, c2));
}

Eigen::MatrixXd one_vertex(double u, double v) {
  Eigen::MatrixXd V(1, 3);
  V << u, v, 1.0;
  return V;
}

// Views holding `images` as their float images.
std::vector<View> views_of(const std::vector<cv::Mat>& images) {
  std::vector<View> views(images.size());
  for (std::size_t j = 0; j < images.size(); ++j) views[j].image = images[j];
  return views;
}

// A turn by angle a about the camera's y axis: camera z = (-sin a, 0, cos a) in mesh terms.
Eigen::Matrix4d turn_about_y(double a) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.topLeftCorner<3, 3>() << std::cos(a), 0, std::sin(a),  //
      0, 1, 0,                                                //
      -std::sin(a), 0, std::cos(a);
  return pose;
}

// The colours of V from `images`, view j giving every vertex weight `weights[j]` (|w| <= 1):
// each view is turned about y so that the normal (-1, 0, 0), which every vertex has, has the
// camera-frame Z weights[j]. Sampled positions move with the turn, so the images are uniform
// wherever a test relies on the weights.
Eigen::MatrixXd run(const Eigen::MatrixXd& V, const std::vector<cv::Mat>& images,
                    const std::vector<VertexFlags>& flags, const std::vector<double>& weights) {
  Poses poses;
  for (const double w : weights) poses.push_back(turn_about_y(std::asin(w)));
  const Eigen::Matrix3Xd N = Eigen::Vector3d(-1, 0, 0).replicate(1, V.rows());
  for (std::size_t j = 0; j < weights.size(); ++j)
    for (Eigen::Index k = 0; k < V.rows(); ++k)
      EXPECT_NEAR(view_weight(poses[j], N, k), weights[j], 1e-15);
  Eigen::MatrixXd C = Eigen::MatrixXd::Constant(V.rows(), 3, 42.0);
  testing::internal::CaptureStdout();
  estimate_vertex_colors(V, N, poses, kUnit, views_of(images), flags, C);
  // Progress is the run's to print, not the colour estimation's.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  return C;
}

TEST(ViewWeights, NormalZInCameraFrameForSeenVerticesOnly) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  // Half a turn about the y axis: camera z = -world z.
  pose.topLeftCorner<3, 3>() << -1, 0, 0, 0, 1, 0, 0, 0, -1;
  pose(2, 3) = 3.0;  // translation must not enter
  Eigen::Matrix3Xd N(3, 4);
  N << 0, 0, 0, 0.6,  //
      0, 0, 1, 0,     //
      1, -1, 0, 0.8;
  EXPECT_EQ(view_weight(pose, N, 0), -1.0);  // normal toward the camera
  EXPECT_EQ(view_weight(pose, N, 1), 1.0);   // away from it: kept as it is
  EXPECT_EQ(view_weight(pose, N, 2), 0.0);
  // The table form keeps the weights of the vertices the view sees.
  const VertexFlags visible = {true, true, true, false};
  std::vector<double> weights(4, 99.0);
  test::compute_view_weights(pose, N, visible, weights);
  ASSERT_EQ(weights.size(), 4u);
  EXPECT_EQ(weights, (std::vector<double>{-1.0, 1.0, 0.0, 0.0}));  // unseen: 0, whatever its normal
}

TEST(EstimateVertexColors, OneViewGivesItsSampleUnchanged) {
  cv::Mat image(16, 16, CV_32FC3);
  cv::randu(image, cv::Scalar::all(0.0), cv::Scalar::all(1.0));
  const Eigen::MatrixXd V = one_vertex(5.0, 7.0);
  const Eigen::MatrixXd C = run(V, {image}, {{true}}, {0.0});
  const cv::Vec3f p = image.at<cv::Vec3f>(7, 5);
  EXPECT_EQ(C.row(0), Eigen::RowVector3d(p[0], p[1], p[2]));
}

TEST(EstimateVertexColors, ThreeViewsGiveThePlainMean) {
  const std::vector<cv::Mat> images = {constant_image(0.1, 0.2, 0.3), constant_image(0.4, 0.5, 0.6),
                                       constant_image(0.7, 0.8, 0.95)};
  const Eigen::MatrixXd C =
      run(one_vertex(3.25, 4.5), images, {{true}, {true}, {true}}, {-0.2, -0.9, 0.0});
  for (int c = 0; c < 3; ++c) {
    const double s0 = images[0].at<cv::Vec3f>(0, 0)[c], s1 = images[1].at<cv::Vec3f>(0, 0)[c],
                 s2 = images[2].at<cv::Vec3f>(0, 0)[c];
    EXPECT_NEAR(C(0, c), (s0 + s1 + s2) / 3.0, 1e-6);
  }
}

// Samples 1, 2^-53, 2^-53: added 1 first the tiny ones vanish, added last they count. So the
// result shows the order of the sum.
TEST(EstimateVertexColors, SamplesAreAddedInAscendingWeightOrder) {
  const double tiny = std::ldexp(1.0, -53);
  const std::vector<cv::Mat> images = {constant_image(1.0, 1.0, 1.0),
                                       constant_image(tiny, tiny, tiny),
                                       constant_image(tiny, tiny, tiny)};
  const std::vector<VertexFlags> flags = {{true}, {true}, {true}};
  const double one_first = 1.0 / 3.0;
  const double one_last = (1.0 + 2 * tiny) / 3.0;
  ASSERT_NE(one_first, one_last);
  struct Case {
    std::vector<double> weights;
    double expected;
  } cases[] = {
      {{0.5, 0.1, -0.3}, one_last},    // order 2, 1, 0
      {{-0.5, 0.1, -0.3}, one_first},  // order 0, 2, 1
      {{0.0, 0.0, 0.0}, one_first},    // ties keep view order
      {{0.2, 0.2, 0.2}, one_first},
  };
  for (const Case& k : cases) {
    const Eigen::MatrixXd C = run(one_vertex(2.0, 2.0), images, flags, k.weights);
    EXPECT_EQ(C(0, 0), k.expected) << k.weights[0] << " " << k.weights[1] << " " << k.weights[2];
  }
}

TEST(EstimateVertexColors, PureRedImageGivesBlueGreenRedOrder) {
  const Eigen::MatrixXd C = run(one_vertex(4.3, 9.8), {constant_image(0, 0, 1)}, {{true}}, {-1});
  EXPECT_EQ(C(0, 0), 0.0);
  EXPECT_EQ(C(0, 1), 0.0);
  EXPECT_NEAR(C(0, 2), 1.0, 1e-6);
}

TEST(EstimateVertexColors, UnseenVertexIsExactlyBlackAndPositiveWeightsCount) {
  Eigen::MatrixXd V(3, 3);
  V << 1, 1, 1, 2, 2, 1, 3, 3, 1;
  const std::vector<cv::Mat> images = {constant_image(0.2, 0.2, 0.2), constant_image(0.6, 0.6, 0.6)};
  // Vertex 0: unseen. Vertex 1: seen by both, view 1 with a positive weight. Vertex 2: view 1 only.
  const std::vector<VertexFlags> flags = {{false, true, false}, {false, true, true}};
  const Eigen::MatrixXd C = run(V, images, flags, {-0.7, 0.4});
  EXPECT_EQ(C.row(0), Eigen::RowVector3d::Zero());
  const double s0 = images[0].at<cv::Vec3f>(0, 0)[0], s1 = images[1].at<cv::Vec3f>(0, 0)[0];
  EXPECT_NEAR(C(1, 0), (s0 + s1) / 2, 1e-15);
  EXPECT_EQ(C(2, 0), s1);
}

TEST(EstimateVertexColors, NoViewsAndShortListsGiveBlack) {
  Eigen::MatrixXd V(2, 3);
  V << 1, 1, 1, 2, 2, 1;
  EXPECT_EQ(run(V, {}, {}, {}), Eigen::MatrixXd::Zero(2, 3));
  // A flag list shorter than the vertex count sees nothing beyond its end.
  const Eigen::MatrixXd C = run(V, {constant_image(0.5, 0.5, 0.5)}, {{true}}, {0.0});
  EXPECT_EQ(C(1, 0), 0.0);
  EXPECT_EQ(C(0, 0), 0.5);
  // Normals missing for a vertex weigh it 0 rather than reading beyond N.
  Eigen::MatrixXd C_short(2, 3);
  const std::vector<View> views = views_of({constant_image(0.5, 0.5, 0.5)});
  estimate_vertex_colors(V, Eigen::Matrix3Xd(3, 0), {Eigen::Matrix4d::Identity()}, kUnit, views,
                         {{true, true}}, C_short);
  EXPECT_EQ(C_short, Eigen::MatrixXd::Constant(2, 3, 0.5));
}

// Views turned by different angles about the axis through (8, 8, 1), vertices with random
// normals: each view sees the vertices from a different side, so the weight order changes from
// vertex to vertex.
struct TurnedScene {
  Eigen::MatrixXd V;
  Eigen::Matrix3Xd N;
  Poses poses;
  std::vector<View> views;
  std::vector<VertexFlags> flags;
};

TurnedScene turned_scene(int n, int n_views, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> pos(6.0, 10.0), unit(-1.0, 1.0);
  TurnedScene s;
  s.V.resize(n, 3);
  s.N.resize(3, n);
  for (int i = 0; i < n; ++i) {
    s.V.row(i) << pos(rng), pos(rng), 1.0;
    s.N.col(i) = Eigen::Vector3d(unit(rng), unit(rng), unit(rng)).normalized();
  }
  s.views.resize(n_views);
  s.flags.assign(n_views, VertexFlags(n));
  for (int j = 0; j < n_views; ++j) {
    s.poses.push_back(turn_about_y(0.02 * (j - 2)));
    s.views[j].image = cv::Mat(16, 16, CV_32FC3);
    cv::randu(s.views[j].image, cv::Scalar::all(0.0), cv::Scalar::all(1.0));
    for (int i = 0; i < n; ++i) s.flags[j][i] = (rng() % 4) != 0;
  }
  return s;
}

TEST(EstimateVertexColors, ThreadCountDoesNotChangeTheResult) {
  const TurnedScene s = turned_scene(2000, 6, 3);
  Eigen::MatrixXd serial, parallel;
#ifdef _OPENMP
  omp_set_num_threads(1);
#endif
  estimate_vertex_colors(s.V, s.N, s.poses, kUnit, s.views, s.flags, serial);
#ifdef _OPENMP
  omp_set_num_threads(4);
#endif
  estimate_vertex_colors(s.V, s.N, s.poses, kUnit, s.views, s.flags, parallel);
  EXPECT_EQ(serial, parallel);
  // And every row is the mean of its own samples.
  for (int i = 0; i < s.V.rows(); i += 97) {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    int count = 0;
    for (std::size_t j = 0; j < s.views.size(); ++j)
      if (s.flags[j][i]) {
        const Eigen::Vector2d w = project_to_pixel(s.poses[j], s.V.row(i).transpose(), kUnit);
        sum += sample_bilinear(s.views[j].image, w(0), w(1));
        ++count;
      }
    const Eigen::Vector3d mean = count ? Eigen::Vector3d(sum / count) : Eigen::Vector3d::Zero();
    EXPECT_LT(test::max_abs_diff(serial.row(i).transpose(), mean), 1e-12);
  }
}

TEST(EstimateVertexColors, WeightsFromPosesAndNormalsMatchTheStoredTable) {
  const TurnedScene s = turned_scene(1500, 5, 8);
  std::vector<std::vector<double>> weights(s.views.size());
  for (std::size_t j = 0; j < s.views.size(); ++j)
    test::compute_view_weights(s.poses[j], s.N, s.flags[j], weights[j]);
  Eigen::MatrixXd from_table, on_the_fly;
  test::estimate_vertex_colors(s.V, s.poses, kUnit, s.views, s.flags, weights, from_table);
  estimate_vertex_colors(s.V, s.N, s.poses, kUnit, s.views, s.flags, on_the_fly);
  // Bit for bit: the same weights give the same order of summation.
  EXPECT_TRUE((from_table.array() == on_the_fly.array()).all());

  // Normals missing for the last vertices: their weights count as 0, as in the table.
  const Eigen::Matrix3Xd short_N = s.N.leftCols(s.V.rows() - 10);
  for (std::size_t j = 0; j < s.views.size(); ++j)
    test::compute_view_weights(s.poses[j], short_N, s.flags[j], weights[j]);
  test::estimate_vertex_colors(s.V, s.poses, kUnit, s.views, s.flags, weights, from_table);
  estimate_vertex_colors(s.V, short_N, s.poses, kUnit, s.views, s.flags, on_the_fly);
  EXPECT_TRUE((from_table.array() == on_the_fly.array()).all());
}

TEST(EstimateVertexColors, NotANumberWeightGoesLast) {
  // Vertex 0 with a normal of NaN: every view's weight is NaN, so view order decides, as in the
  // table form with NaN weights.
  const TurnedScene s = turned_scene(50, 4, 5);
  Eigen::Matrix3Xd N = s.N;
  N.col(0).setConstant(std::nan(""));
  std::vector<std::vector<double>> weights(s.views.size());
  for (std::size_t j = 0; j < s.views.size(); ++j)
    test::compute_view_weights(s.poses[j], N, s.flags[j], weights[j]);
  Eigen::MatrixXd from_table, on_the_fly;
  test::estimate_vertex_colors(s.V, s.poses, kUnit, s.views, s.flags, weights, from_table);
  estimate_vertex_colors(s.V, N, s.poses, kUnit, s.views, s.flags, on_the_fly);
  EXPECT_TRUE((from_table.array() == on_the_fly.array()).all());
}

}  // namespace
}  // namespace velunor
