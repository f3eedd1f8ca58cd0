// The robust refinement's pieces: pyramid and its intrinsics, the Jacobian against finite
// differences, robust kernels, and the refinement itself against an occluder.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "app/alternation.h"
#include "camera/projection.h"
#include "helpers/pose_fixtures.h"
#include "helpers/test_helpers.h"
#include "image/image_pyramid.h"
#include "pose/refine_pose.h"
#include "pose/refine_pose_robust.h"
#include "pose/robust_residual.h"
#include "pose/se3.h"

namespace velunor::test {
namespace {

const Intrinsics kK{500.0, 480.0, 319.5, 239.5};

// A smooth colour field over a width x height image: waves of 170 to 400 pixels, smooth
// enough that the Sobel derivative and the bilinear image agree even two levels down.
cv::Mat smooth_image(int width, int height) {
  cv::Mat image(height, width, CV_32FC3);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      image.at<cv::Vec3f>(r, c) =
          cv::Vec3f(static_cast<float>(0.5 + 0.3 * std::sin(c / 40.0) * std::cos(r / 55.0)),
                    static_cast<float>(0.5 + 0.25 * std::cos((c + 2.0 * r) / 65.0)),
                    static_cast<float>(0.4 + 0.2 * std::sin((3.0 * c - r) / 85.0)));
  return image;
}

TEST(ImagePyramid, LevelCountsFollowTheShorterSide) {
  struct Case {
    int width, height, levels;
  } cases[] = {{640, 480, 5}, {160, 120, 3}, {480, 640, 5}, {16, 16, 1}, {17, 300, 1},
               {15, 100, 0}, {1024, 1024, 7}};
  for (const Case& c : cases)
    EXPECT_EQ(max_pyramid_levels(c.width, c.height, 16), c.levels) << c.width << "x" << c.height;
  EXPECT_EQ(pyramid_levels_problem(5, 640, 480), "");
  EXPECT_NE(pyramid_levels_problem(6, 640, 480).find("at most 5"), std::string::npos);
  EXPECT_NE(pyramid_levels_problem(4, 160, 120), "");
  EXPECT_EQ(default_pyramid_levels(640, 480), 5);
  EXPECT_EQ(default_pyramid_levels(160, 120), 3);
}

TEST(ImagePyramid, LevelsHalveTheSizeAndShareTheFinestImage) {
  const cv::Mat image = smooth_image(641, 481);
  const std::vector<PyramidLevel> pyramid = build_image_pyramid({image, {}, {}}, kK, 4);
  ASSERT_EQ(pyramid.size(), 4u);
  EXPECT_EQ(pyramid[0].image.data, image.data);
  const int sizes[][2] = {{641, 481}, {320, 240}, {160, 120}, {80, 60}};
  for (std::size_t l = 0; l < pyramid.size(); ++l) {
    EXPECT_EQ(pyramid[l].image.cols, sizes[l][0]);
    EXPECT_EQ(pyramid[l].image.rows, sizes[l][1]);
    EXPECT_EQ(pyramid[l].grad_x.size, pyramid[l].image.size);
    EXPECT_EQ(pyramid[l].grad_y.type(), CV_32FC3);
  }
}

// A bright spot where a 3D point projects at full scale lands, at every level, where the point
// projects with that level's intrinsics: the pyramid and the scaled intrinsics agree.
TEST(ImagePyramid, APointProjectsOntoItsSpotAtEveryLevel) {
  const Eigen::Vector3d X(0.071, -0.043, 1.1);
  const Eigen::Vector2d p0 = project_camera_point(X(0), X(1), X(2), kK);
  cv::Mat image(480, 640, CV_32FC3);
  for (int r = 0; r < 480; ++r)
    for (int c = 0; c < 640; ++c) {
      const double d2 = (c - p0(0)) * (c - p0(0)) + (r - p0(1)) * (r - p0(1));
      const float value = static_cast<float>(std::exp(-d2 / (2.0 * 12.0 * 12.0)));
      image.at<cv::Vec3f>(r, c) = cv::Vec3f(value, value, value);
    }
  const std::vector<PyramidLevel> pyramid = build_image_pyramid({image, {}, {}}, kK, 4);
  ASSERT_EQ(pyramid.size(), 4u);
  for (std::size_t l = 0; l < pyramid.size(); ++l) {
    const cv::Mat& im = pyramid[l].image;
    double sum = 0, su = 0, sv = 0;
    for (int r = 0; r < im.rows; ++r)
      for (int c = 0; c < im.cols; ++c) {
        const double w = im.at<cv::Vec3f>(r, c)[0];
        sum += w;
        su += w * c;
        sv += w * r;
      }
    const Eigen::Vector2d expected = project_camera_point(X(0), X(1), X(2), pyramid[l].K);
    EXPECT_NEAR(su / sum, expected(0), 0.02) << "level " << l;
    EXPECT_NEAR(sv / sum, expected(1), 0.02) << "level " << l;
  }
  // The scaled intrinsics themselves: pixel centres at integers, so a position u at full
  // scale is 0.5 * (u + 0.5) - 0.5 one level down.
  const Eigen::Vector2d p1 = project_camera_point(X(0), X(1), X(2), scale_intrinsics(kK, 0.5, 0.5));
  EXPECT_NEAR(p1(0), 0.5 * (p0(0) + 0.5) - 0.5, 1e-12);
  EXPECT_NEAR(p1(1), 0.5 * (p0(1) + 0.5) - 0.5, 1e-12);
}

// dr/dxi of the robust residual against central differences of the residual itself under
// exp(h e_k) * pose, at the finest level and two levels down.
TEST(RobustResidual, JacobianMatchesFiniteDifferencesAtTwoLevels) {
  const cv::Mat image = smooth_image(640, 480);
  const std::vector<PyramidLevel> pyramid = build_image_pyramid({image, {}, {}}, kK, 3);
  const Rigid3d pose(
      rigid_pose(Eigen::Vector3d(0.3, 1.0, -0.2), 0.1, Eigen::Vector3d(0.03, -0.02, 0.1)));
  for (int level : {0, 2}) {
    const PyramidLevel& L = pyramid[static_cast<std::size_t>(level)];
    const double h = 1e-3 * (1 << level);
    double worst = 0, largest = 0;
    int checked = 0;
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 5; ++j) {
        const Eigen::Vector3d p(-0.25 + 0.08 * i, -0.18 + 0.09 * j, 1.0 + 0.03 * i - 0.02 * j);
        const Eigen::Vector3d color(0.3, 0.5, 0.7);
        Eigen::Vector3d r;
        Matrix36d J;
        if (!robust_vertex_residual(p, color, L, pose, r, &J)) continue;
        ++checked;
        for (int k = 0; k < 6; ++k) {
          Twist step = Twist::Zero();
          step(k) = h;
          Eigen::Vector3d r_plus, r_minus;
          ASSERT_TRUE(robust_vertex_residual(p, color, L, se3_exp(step) * pose, r_plus, nullptr));
          ASSERT_TRUE(robust_vertex_residual(p, color, L, se3_exp(-step) * pose, r_minus, nullptr));
          const Eigen::Vector3d numeric = (r_plus - r_minus) / (2 * h);
          worst = std::max(worst, (numeric - J.col(k)).cwiseAbs().maxCoeff());
          largest = std::max(largest, J.col(k).cwiseAbs().maxCoeff());
        }
      }
    EXPECT_GT(checked, 25) << "level " << level;
    EXPECT_GT(largest, 1.0) << "level " << level;
    EXPECT_LT(worst, 0.03 * largest) << "level " << level << " largest " << largest;
  }
}

TEST(RobustResidual, PointsBehindTheCameraOrOutsideTheLevelAreNotMeasured) {
  const cv::Mat image = smooth_image(64, 48);
  const std::vector<PyramidLevel> pyramid =
      build_image_pyramid({image, {}, {}}, {50, 50, 31.5, 23.5}, 1);
  Eigen::Vector3d r;
  const Rigid3d I;
  EXPECT_TRUE(robust_vertex_residual({0, 0, 1}, {0, 0, 0}, pyramid[0], I, r, nullptr));
  EXPECT_FALSE(robust_vertex_residual({0, 0, -1}, {0, 0, 0}, pyramid[0], I, r, nullptr));
  // inside_image with kImageMargin: u = 50 * 0.62 + 31.5 = 62.5 lies beyond 64 - 2, while
  // u = 61.5 and u = 62 (the limit) are measured.
  EXPECT_FALSE(robust_vertex_residual({0.62, 0, 1}, {0, 0, 0}, pyramid[0], I, r, nullptr));
  EXPECT_TRUE(robust_vertex_residual({0.61, 0, 1}, {0, 0, 0}, pyramid[0], I, r, nullptr));
  EXPECT_TRUE(robust_vertex_residual({0.6, 0, 1}, {0, 0, 0}, pyramid[0], I, r, nullptr));
}

// The visible vertices of a textured scene and their colours, as columns.
void scene_points(const TexturedScene& s, Eigen::Matrix3Xd& points, Eigen::Matrix3Xd& colors) {
  points = s.V.transpose();
  colors = s.C.transpose();
}

// Robust refinement from `start`, coarse to fine over `levels` levels of `image`.
Eigen::Matrix4d refine_robust(const TexturedScene& s, const cv::Mat& image,
                              const Eigen::Matrix4d& start, int levels, std::string& log) {
  Eigen::Matrix3Xd points, colors;
  scene_points(s, points, colors);
  const std::vector<PyramidLevel> pyramid =
      build_image_pyramid({image, {}, {}}, s.intrinsics, levels);
  Eigen::Matrix4d pose = start;
  int step = 0;
  RefineSummary summary;
  for (int l = levels - 1; l >= 0; --l) {
    RobustRefineOptions options;
    options.loss = loss_for_level(l);
    refine_pose_at_level(points, colors, pyramid[static_cast<std::size_t>(l)], options, pose, step,
                         log, summary);
  }
  EXPECT_GT(summary.iterations, 0);
  EXPECT_LE(summary.error_end, summary.error_start);
  return pose;
}

TEST(RefinePoseAtLevel, ConvergesFromThreeDegreesWhereTheClassicStepDoesNot) {
  const TexturedScene s = make_textured_scene(80);
  const Eigen::Matrix4d start =
      rigid_pose(Eigen::Vector3d(1.0, -0.6, 0.4), 3.0 * M_PI / 180, Eigen::Vector3d(0.02, -0.015, 0.015)) *
      s.true_pose;
  std::string log;
  const Eigen::Matrix4d pose = refine_robust(s, s.view.image, start, 4, log);
  const double rot = rotation_error(pose, s.true_pose) * 180 / M_PI;
  const double trans = translation_error(pose, s.true_pose) * 1000;
  Eigen::Matrix4d classic = start;
  std::string classic_log;
  refine_view_pose(s.V, s.C, VertexFlags(s.V.rows(), true), s.view, classic, {s.intrinsics, 20},
                   classic_log);
  const double classic_rot = rotation_error(classic, s.true_pose) * 180 / M_PI;
  std::fprintf(stderr, "robust: %.4f deg %.3f mm; classic: %.4f deg\n", rot, trans, classic_rot);
  EXPECT_LT(rot, 0.05);
  EXPECT_LT(trans, 1.0);
  EXPECT_GT(classic_rot, 10 * rot);
  // The rotation stays orthonormal however many steps were taken.
  const Eigen::Matrix3d R = pose.topLeftCorner<3, 3>();
  EXPECT_LT(max_abs_diff(R * R.transpose(), Eigen::Matrix3d::Identity()), 1e-12);
}

// A dark board covering a third of the view in front of the surface: the classic least
// squares is pulled off the true pose by the board's edge, the robust one is not. With Huber
// alone at the finest level it would move too (about 7 mm + mrad here).
TEST(RefinePoseAtLevel, AnOccluderMovesTheClassicPoseButNotTheRobustOne) {
  const TexturedScene s = make_textured_scene(80);
  cv::Mat occluded = s.view.image.clone();
  cv::rectangle(occluded, cv::Rect(170, 90, 110, 300), cv::Scalar(0.08, 0.1, 0.12), cv::FILLED);
  GradientImage occluded_view;
  occluded_view.image = occluded;
  cv::Sobel(occluded, occluded_view.grad_x, CV_32F, 1, 0, 3);
  cv::Sobel(occluded, occluded_view.grad_y, CV_32F, 0, 1, 3);

  Eigen::Matrix4d classic = s.true_pose;
  std::string classic_log;
  refine_view_pose(s.V, s.C, VertexFlags(s.V.rows(), true), occluded_view, classic,
                   {s.intrinsics, 20}, classic_log);
  std::string log;
  const Eigen::Matrix4d robust = refine_robust(s, occluded, s.true_pose, 4, log);

  const double classic_moved = translation_error(classic, s.true_pose) * 1000 +
                               rotation_error(classic, s.true_pose) * 1000;  // mm + mrad
  const double robust_moved = translation_error(robust, s.true_pose) * 1000 +
                              rotation_error(robust, s.true_pose) * 1000;
  std::fprintf(stderr, "moved off the truth: classic %.3f, robust %.3f (mm + mrad)\n",
               classic_moved, robust_moved);
  EXPECT_GT(classic_moved, 2.0);
  EXPECT_LT(robust_moved, 0.5);
  EXPECT_LT(robust_moved, 0.1 * classic_moved);
}

}  // namespace
}  // namespace velunor::test
