// Outlier-resistant vertex colours and per-view exposure gains.
#include <gtest/gtest.h>

#include "color/robust_colors.h"
#include "helpers/test_helpers.h"
#include "tools/procedural_mesh.h"
#include "tools/rasterizer.h"
#include "tools/scene_generator.h"

namespace velunor::test {
namespace {

// A blob seen by `views` cameras on an orbit, rendered without shading or noise, each view's
// photograph scaled by its gains (views x 3, blue-green-red).
struct GainScene {
  Eigen::MatrixXd V, C;  // C: blue-green-red, 0..1
  Eigen::MatrixXi F;
  Eigen::Matrix3Xd N;
  std::vector<PyramidLevel> images;  // full scale, image and intrinsics
  std::vector<VertexFlags> seen;
  Poses poses;
  Intrinsics K{262.5, 262.5, 159.5, 119.5};
};

GainScene make_gain_scene(const Eigen::MatrixXd& gains) {
  GainScene s;
  make_blob_mesh(4000, 5, 0.6, s.V, s.F);
  const Eigen::MatrixXd rgb = pattern_colors(s.V);
  s.C = rgb.rowwise().reverse();
  s.N = Eigen::Matrix3Xd::Zero(3, s.V.rows());  // every sample then weighs the same
  const int views = static_cast<int>(gains.rows());
  s.poses = orbit_poses(views, 1.3);
  std::vector<RasterVertex> projected;
  for (int i = 0; i < views; ++i) {
    PinholeCamera camera{s.poses[i], s.K.fx, s.K.fy, s.K.cx, s.K.cy, 320, 240};
    cv::Mat bgr, depth;
    project_mesh(s.V, camera, projected);
    rasterize_mesh(projected, s.F, rgb, camera, 0.0, Eigen::Vector3d(0.2, 0.2, 0.2), bgr, depth);
    s.seen.push_back(depth_visible_vertices(projected, camera, depth, 0.005, 10));
    PyramidLevel level;
    level.image = bgr.mul(cv::Scalar(gains(i, 0), gains(i, 1), gains(i, 2)));
    level.K = s.K;
    s.images.push_back(level);
  }
  return s;
}

std::vector<ColorView> views_of(const GainScene& s, const Eigen::MatrixXd& gains) {
  std::vector<ColorView> views(s.images.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    views[i].level = &s.images[i];
    views[i].pose = s.poses[i];
    if (gains.rows() > 0) views[i].gains = gains.row(static_cast<Eigen::Index>(i)).transpose();
  }
  return views;
}

TEST(ExposureGains, KnownGainsAreRecoveredWithinTwoPercent) {
  Eigen::MatrixXd truth(6, 3);
  truth << 1.2, 1.1, 0.9,   //
      0.8, 0.85, 0.95,      //
      1.05, 1.25, 1.1,      //
      0.9, 0.8, 0.75,       //
      1.15, 1.0, 1.3,       //
      0.95, 1.05, 1.0;
  for (int c = 0; c < 3; ++c) truth.col(c) /= std::exp(truth.col(c).array().log().mean());
  const GainScene s = make_gain_scene(truth);

  Eigen::MatrixXd gains = Eigen::MatrixXd::Ones(6, 3);
  estimate_exposure_gains(s.V, views_of(s, gains), s.seen, 0.15, gains);
  Eigen::MatrixXd C;
  estimate_robust_colors(s.V, s.N, views_of(s, gains), s.seen, s.seen, C);
  const Eigen::ArrayXXd ratio = gains.array() / truth.array();
  EXPECT_LT((ratio - 1.0).abs().maxCoeff(), 0.02) << gains;
  // Geometric mean 1 per channel.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(gains.col(c).array().log().mean(), 0.0, 1e-12);
  // The colours under the recovered gains are about the true ones; without gains they are
  // off by the exposure differences.
  Eigen::MatrixXd plain;
  estimate_robust_colors(s.V, s.N, views_of(s, Eigen::MatrixXd()), s.seen, s.seen, plain);
  double with_gains = 0, without = 0;
  long seen = 0;
  for (Eigen::Index k = 0; k < s.V.rows(); ++k) {
    bool any = false;
    for (const VertexFlags& f : s.seen) any = any || f[static_cast<std::size_t>(k)];
    if (!any) continue;
    with_gains += (C.row(k) - s.C.row(k)).squaredNorm();
    without += (plain.row(k) - s.C.row(k)).squaredNorm();
    ++seen;
  }
  with_gains = std::sqrt(with_gains / (3 * seen));
  without = std::sqrt(without / (3 * seen));
  std::fprintf(stderr, "colour RMSE with gains %.4f, without %.4f\n", with_gains, without);
  EXPECT_LT(with_gains, 0.95 * without);
}

// A black photograph and a view that sees next to nothing cannot be fitted: they keep gains
// of 1, say why, and the other views' gains are what a fit without them gives.
TEST(ExposureGains, ViewsThatCannotBeFittedKeepOneAndDoNotPullTheOthers) {
  Eigen::MatrixXd truth(8, 3);
  truth << 1.2, 1.1, 0.9, 0.8, 0.85, 0.95, 1.05, 1.25, 1.1, 0.9, 0.8, 0.75,  //
      1.15, 1.0, 1.3, 0.95, 1.05, 1.0, 1.1, 0.9, 1.0, 0.85, 1.1, 1.2;
  GainScene s = make_gain_scene(truth);
  Eigen::MatrixXd alone = Eigen::MatrixXd::Ones(6, 3);
  {
    GainScene six = s;
    six.images.resize(6);
    six.poses.resize(6);
    six.seen.resize(6);
    std::vector<GainFit> fits;
    estimate_exposure_gains(six.V, views_of(six, alone), six.seen, 0.15, alone, &fits);
    for (GainFit f : fits) EXPECT_EQ(f, GainFit::fitted);
  }
  s.images[6].image.setTo(cv::Scalar(0, 0, 0));  // a black photograph
  VertexFlags& few = s.seen[7];                   // a view that trusts 10 vertices
  int kept = 0;
  for (std::size_t k = 0; k < few.size(); ++k)
    if (few[k] && ++kept > 10) few[k] = false;

  Eigen::MatrixXd gains = Eigen::MatrixXd::Ones(8, 3);
  std::vector<GainFit> fits;
  estimate_exposure_gains(s.V, views_of(s, gains), s.seen, 0.15, gains, &fits);
  ASSERT_EQ(fits.size(), 8u);
  EXPECT_EQ(fits[6], GainFit::black);
  EXPECT_EQ(fits[7], GainFit::too_few_samples);
  EXPECT_STRNE(gain_fit_reason(fits[6]), "");
  EXPECT_TRUE(gains.bottomRows(2).isOnes()) << gains;
  // The fitted views: the gains of the six alone, to rounding (the samples of the dropped
  // views' vertices also left other vertices with fewer than two samples).
  EXPECT_LT((gains.topRows(6) - alone).cwiseAbs().maxCoeff(), 0.01) << gains << "\n" << alone;
  const Eigen::ArrayXXd ratio = gains.topRows(6).array() / truth.topRows(6).array();
  EXPECT_LT((ratio / ratio.mean() - 1.0).abs().maxCoeff(), 0.03) << gains;
}

// Three views of one vertex: two agree, the third sees an occluder. The outlier is left out;
// with fewer than three samples nothing can be called an outlier and all count.
TEST(RobustColors, SamplesFarFromTheMedianAreLeftOutAndWeightsFollowTheViewingAngle) {
  const Eigen::MatrixXd V = (Eigen::MatrixXd(1, 3) << 0.0, 0.0, 0.0).finished();
  Eigen::Matrix3Xd N(3, 1);
  N << 0, 0, -1;  // facing a camera on the -z side
  struct ViewSetup {
    double value;
    double tilt;  // radians, rotation of the camera about y around the vertex
  };
  const std::vector<ViewSetup> setups = {{0.4, 0.0}, {0.44, 0.8}, {0.95, 0.2}};
  std::vector<PyramidLevel> images(setups.size());
  std::vector<ColorView> views;
  for (std::size_t i = 0; i < setups.size(); ++i) {
    images[i].image = cv::Mat(21, 21, CV_32FC3, cv::Scalar::all(setups[i].value));
    images[i].K = {10, 10, 10, 10};
    ColorView v;
    v.level = &images[i];
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    const double a = setups[i].tilt;
    pose.topLeftCorner<3, 3>() << std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a);
    pose(2, 3) = 1.0;  // the vertex 1 unit ahead
    v.pose = pose;
    views.push_back(v);
  }
  const std::vector<VertexFlags> all(3, VertexFlags{true});
  Eigen::MatrixXd C;
  estimate_robust_colors(V, N, views, all, all, C);
  // Weights cos(0) = 1 and cos(0.8) = 0.697 on 0.4 and 0.44; 0.95 left out.
  const double expected = (1.0 * 0.4 + std::cos(0.8) * 0.44) / (1.0 + std::cos(0.8));
  EXPECT_NEAR(C(0, 0), expected, 1e-6);
  RobustColorOptions plain;
  plain.weighted = plain.reject_outliers = false;
  estimate_robust_colors(V, N, views, all, all, C, plain);
  EXPECT_NEAR(C(0, 0), (0.4 + 0.44 + 0.95) / 3, 1e-6);
  // Only view 2 trusted: the vertex takes its sample, though it is the odd one.
  const std::vector<VertexFlags> only_two = {VertexFlags{false}, VertexFlags{false}, VertexFlags{true}};
  estimate_robust_colors(V, N, views, only_two, all, C);
  EXPECT_NEAR(C(0, 1), 0.95, 1e-6);
  // No view trusts it: the views that see it stand in.
  const std::vector<VertexFlags> none(3, VertexFlags{false});
  estimate_robust_colors(V, N, views, none, all, C);
  EXPECT_NEAR(C(0, 2), expected, 1e-6);
  estimate_robust_colors(V, N, views, none, none, C);
  EXPECT_EQ(C.row(0), Eigen::RowVector3d::Zero());
}

}  // namespace
}  // namespace velunor::test
