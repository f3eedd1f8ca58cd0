#include "app/shared_robust_colors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace velunor {
namespace {

// Views of a random point cloud, some trusting fewer vertices than they see, one without an
// image; as the robust colour estimate meets them in a run.
struct Scene {
  Eigen::MatrixXd V;
  Eigen::Matrix3Xd N;
  std::vector<PyramidLevel> images;  // full scale, image and intrinsics
  std::vector<ColorView> views;
  std::vector<VertexFlags> trusted, visible;
};

Scene random_scene(int n_vertices, int n_views, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  Scene s;
  s.V.resize(n_vertices, 3);
  s.N.resize(3, n_vertices);
  for (int k = 0; k < n_vertices; ++k) {
    s.V.row(k) << 0.3 * unit(rng), 0.2 * unit(rng), 1.0 + 0.1 * unit(rng);
    s.N.col(k) = Eigen::Vector3d(unit(rng), unit(rng), -2.0).normalized();
  }
  s.images.resize(n_views);
  s.views.resize(n_views);
  for (int j = 0; j < n_views; ++j) {
    s.images[j].image.create(48, 64, CV_32FC3);
    cv::randu(s.images[j].image, cv::Scalar::all(0.0), cv::Scalar::all(1.0));
    s.images[j].K = {60.0, 60.0, 31.5, 23.5};
    ColorView& view = s.views[j];
    if (j != 1) view.level = &s.images[j];
    view.pose(0, 3) = 0.05 * unit(rng);
    view.gains = Eigen::Vector3d(1.0 + 0.2 * unit(rng), 1.0, 1.0 - 0.1 * unit(rng));
    VertexFlags seen(n_vertices), trust(n_vertices);
    for (int k = 0; k < n_vertices; ++k) {
      seen[k] = unit(rng) > -0.3;
      trust[k] = seen[k] && unit(rng) > 0.2;
    }
    s.visible.push_back(seen);
    s.trusted.push_back(trust);
  }
  return s;
}

TEST(SharedRobustColors, OneProcessGivesExactlyTheRobustEstimate) {
  const Scene s = random_scene(2500, 6, 3);
  struct Case {
    bool weighted, reject;
    long stride;
  };
  for (const Case c : {Case{true, true, 1}, Case{true, true, 3}, Case{false, false, 1},
                       Case{true, false, 7}}) {
    SCOPED_TRACE(std::to_string(c.stride));
    RobustColorOptions options;
    options.weighted = c.weighted;
    options.reject_outliers = c.reject;
    options.stride = c.stride;
    // Rows off the stride keep what they held.
    const Eigen::MatrixXd start = Eigen::MatrixXd::Constant(2500, 3, 0.25);
    Eigen::MatrixXd expected = start, C = start;
    estimate_robust_colors(s.V, s.N, s.views, s.trusted, s.visible, expected, options);
    SingleProcess one;
    estimate_robust_colors_together(one, s.V, s.N, s.views, s.trusted, s.visible, C, options);
    EXPECT_EQ(C, expected);
    EXPECT_NE(expected, start);
  }
}

// The fit's sums are exact here, plain in the one-process fit: the gains agree to rounding.
TEST(SharedRobustColors, OneProcessGainsAgreeWithThePlainFit) {
  Scene s = random_scene(3000, 6, 8);
  // Darker and brighter copies of one photograph, so that there are gains to find.
  const cv::Mat base = s.images[0].image.clone();
  for (int j = 0; j < 6; ++j) {
    s.images[j].image = base * (0.7 + 0.1 * j);
    s.views[j].pose = Eigen::Matrix4d::Identity();
    s.views[j].level = &s.images[j];
  }
  Eigen::MatrixXd plain = Eigen::MatrixXd::Ones(6, 3), exact = plain;
  estimate_exposure_gains(s.V, s.views, s.trusted, 0.15, plain);
  SingleProcess one;
  estimate_exposure_gains_together(one, s.V, s.views, s.trusted, 0.15, exact);
  EXPECT_LE((exact - plain).cwiseAbs().maxCoeff(), 1e-12) << exact << "\n" << plain;
  EXPECT_GT(plain(5, 0) / plain(0, 0), 1.5) << plain;
}

}  // namespace
}  // namespace velunor
