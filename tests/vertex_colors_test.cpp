// The plain mean colour of a vertex over the views that see it, as the run forms it: exact
// sums, so the order of the views and the number of threads change no bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "camera/projection.h"
#include "image/sample_bilinear.h"
#include "color/vertex_color_sums.h"
#include "helpers/color_reference.h"
#include "helpers/test_helpers.h"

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

// The views of `images` under the identity pose (or `poses`), with the levels they point to.
struct Views {
  std::vector<PyramidLevel> levels;
  std::vector<ColorView> views;

  explicit Views(const std::vector<cv::Mat>& images, const Poses& poses = {})
      : levels(images.size()), views(images.size()) {
    for (std::size_t j = 0; j < images.size(); ++j) {
      levels[j].image = images[j];
      levels[j].K = kUnit;
      views[j].level = &levels[j];
      if (j < poses.size()) views[j].pose = poses[j];
    }
  }
  Views(const Views&) = delete;
  Views& operator=(const Views&) = delete;
};

// Every vertex's mean over all views, as one process forms it.
Eigen::MatrixXd mean_colors(const Eigen::MatrixXd& V, const std::vector<ColorView>& views,
                            const std::vector<VertexFlags>& flags, long long* unseen = nullptr) {
  std::vector<std::int64_t> sums;
  add_vertex_color_samples(V, views, flags, 0, static_cast<int>(views.size()), sums);
  Eigen::MatrixXd C = Eigen::MatrixXd::Constant(V.rows(), 3, 42.0);
  const long long none = colors_from_sums(sums, C);
  if (unseen != nullptr) *unseen = none;
  return C;
}

TEST(PlainMeanColors, OneViewGivesItsSampleUnchanged) {
  std::vector<cv::Mat> image = {cv::Mat(16, 16, CV_32FC3)};
  cv::randu(image[0], cv::Scalar::all(0.0), cv::Scalar::all(1.0));
  const Eigen::MatrixXd C = mean_colors(one_vertex(5.0, 7.0), Views(image).views, {{true}});
  const cv::Vec3f p = image[0].at<cv::Vec3f>(7, 5);
  EXPECT_EQ(C.row(0), Eigen::RowVector3d(p[0], p[1], p[2]));
}

TEST(PlainMeanColors, ThreeViewsGiveTheirMeanInAnyOrder) {
  const std::vector<cv::Mat> images = {constant_image(0.1, 0.2, 0.3), constant_image(0.4, 0.5, 0.6),
                                       constant_image(0.7, 0.8, 0.95)};
  const Eigen::MatrixXd C = mean_colors(one_vertex(3.25, 4.5), Views(images).views, {{true}, {true}, {true}});
  for (int c = 0; c < 3; ++c) {
    const double s0 = images[0].at<cv::Vec3f>(0, 0)[c], s1 = images[1].at<cv::Vec3f>(0, 0)[c],
                 s2 = images[2].at<cv::Vec3f>(0, 0)[c];
    EXPECT_NEAR(C(0, c), (s0 + s1 + s2) / 3.0, 1e-7);  // bilinear weights are single precision
  }
  // Samples 1, 2^-53, 2^-53: a sum in double would lose the tiny ones when 1 comes first. The
  // exact sum keeps them whatever the order.
  const double tiny = std::ldexp(1.0, -53);
  std::vector<cv::Mat> order = {constant_image(1.0, 1.0, 1.0), constant_image(tiny, tiny, tiny),
                                constant_image(tiny, tiny, tiny)};
  std::sort(order.begin(), order.end(),
            [](const cv::Mat& a, const cv::Mat& b) { return a.at<float>(0) < b.at<float>(0); });
  do {
    const Eigen::MatrixXd M = mean_colors(one_vertex(2.0, 2.0), Views(order).views, {{true}, {true}, {true}});
    EXPECT_EQ(M(0, 0), (1.0 + 2 * tiny) / 3.0);
  } while (std::next_permutation(
      order.begin(), order.end(),
      [](const cv::Mat& a, const cv::Mat& b) { return a.at<float>(0) < b.at<float>(0); }));
}

TEST(PlainMeanColors, KeepsTheImagesChannelOrderAndDividesByTheGains) {
  const std::vector<cv::Mat> red = {constant_image(0, 0, 1)};
  const Eigen::MatrixXd C = mean_colors(one_vertex(4.3, 9.8), Views(red).views, {{true}});
  EXPECT_EQ(C.row(0), Eigen::RowVector3d(0, 0, 1));
  // A view that shows the colours brighter by its gains gives the colours themselves.
  const std::vector<cv::Mat> grey = {constant_image(0.3, 0.6, 0.9)};
  Views views(grey);
  views.views[0].gains = Eigen::Vector3d(0.5, 1.0, 2.0);
  const Eigen::MatrixXd G = mean_colors(one_vertex(4.3, 9.8), views.views, {{true}});
  EXPECT_NEAR(G(0, 0), 0.6, 1e-7);
  EXPECT_NEAR(G(0, 1), 0.6, 1e-7);
  EXPECT_NEAR(G(0, 2), 0.45, 1e-7);
}

TEST(PlainMeanColors, UnseenVerticesAndViewsBeyondTheListsGiveExactBlack) {
  Eigen::MatrixXd V(3, 3);
  V << 1, 1, 1, 2, 2, 1, 3, 3, 1;
  const std::vector<cv::Mat> images = {constant_image(0.2, 0.2, 0.2), constant_image(0.6, 0.6, 0.6)};
  // Vertex 0: unseen. Vertex 1: seen by both. Vertex 2: view 1 only.
  long long unseen = 0;
  const Eigen::MatrixXd C =
      mean_colors(V, Views(images).views, {{false, true, false}, {false, true, true}}, &unseen);
  EXPECT_EQ(unseen, 1);
  EXPECT_EQ(C.row(0), Eigen::RowVector3d::Zero());
  const double s0 = images[0].at<cv::Vec3f>(0, 0)[0], s1 = images[1].at<cv::Vec3f>(0, 0)[0];
  EXPECT_NEAR(C(1, 0), (s0 + s1) / 2, 1e-15);
  EXPECT_EQ(C(2, 0), s1);

  EXPECT_EQ(mean_colors(V, {}, {}, &unseen), Eigen::MatrixXd::Zero(3, 3));
  EXPECT_EQ(unseen, 3);
  // A flag list shorter than the vertex count sees nothing beyond its end; a view without an
  // image gives nothing; a view without flags sees nothing.
  const std::vector<cv::Mat> half = {constant_image(0.5, 0.5, 0.5), images[1]};
  Views views(half);
  views.views.push_back(ColorView());
  const Eigen::MatrixXd S =
      mean_colors(V, views.views, {{true}, {false, false, false}, {true, true, true}});
  EXPECT_EQ(S(0, 0), 0.5);
  EXPECT_EQ(S.bottomRows(2), Eigen::MatrixXd::Zero(2, 3));
}

// Vertices seen from views turned by different angles, with random normals and noise images.
struct TurnedScene {
  Eigen::MatrixXd V;
  Eigen::Matrix3Xd N;
  Poses poses;
  std::vector<View> views;
  std::vector<VertexFlags> flags;
};

Eigen::Matrix4d turn_about_y(double a) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.topLeftCorner<3, 3>() << std::cos(a), 0, std::sin(a),  //
      0, 1, 0,                                                //
      -std::sin(a), 0, std::cos(a);
  return pose;
}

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

std::vector<cv::Mat> images_of(const TurnedScene& s) {
  std::vector<cv::Mat> images;
  for (const View& view : s.views) images.push_back(view.image);
  return images;
}

TEST(PlainMeanColors, ThreadCountDoesNotChangeABitAndTheMeanIsThatOfItsSamples) {
  const TurnedScene s = turned_scene(2000, 6, 3);
#ifdef _OPENMP
  omp_set_num_threads(1);
#endif
  const Eigen::MatrixXd serial = mean_colors(s.V, Views(images_of(s), s.poses).views, s.flags);
#ifdef _OPENMP
  omp_set_num_threads(4);
#endif
  const Eigen::MatrixXd parallel = mean_colors(s.V, Views(images_of(s), s.poses).views, s.flags);
  EXPECT_TRUE((serial.array() == parallel.array()).all());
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

TEST(PlainMeanColors, AgreesWithTheWeightOrderedMeanInDoubleToTheLastBits) {
  const TurnedScene s = turned_scene(1500, 5, 8);
  std::vector<std::vector<double>> weights(s.views.size());
  for (std::size_t j = 0; j < s.views.size(); ++j)
    test::compute_view_weights(s.poses[j], s.N, s.flags[j], weights[j]);
  Eigen::MatrixXd reference;
  test::estimate_vertex_colors(s.V, s.poses, kUnit, s.views, s.flags, weights, reference);
  const Eigen::MatrixXd C = mean_colors(s.V, Views(images_of(s), s.poses).views, s.flags);
  EXPECT_LE(test::max_abs_diff(C, reference), 1e-15);
  EXPECT_GT(test::max_abs_diff(reference, Eigen::MatrixXd::Zero(s.V.rows(), 3)), 0.5);
}

}  // namespace
}  // namespace velunor
