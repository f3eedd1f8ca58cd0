// The saved overlay: clean photograph, translucent wireframe, opaque silhouette outline.
#include "color/alignment_overlay.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>

namespace velunor {
namespace {

const Intrinsics kK = {100.0, 100.0, 80.0, 60.0};

// A square of side 0.8 at depth 1 (identity pose): pixels 40..120 x 20..100, as two triangles.
void square(Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  V.resize(4, 3);
  V << -0.4, -0.4, 1, 0.4, -0.4, 1, 0.4, 0.4, 1, -0.4, 0.4, 1;
  F.resize(2, 3);
  F << 0, 1, 2, 0, 2, 3;
}

TEST(AlignmentOverlay, MaskFillsTheProjectionAndSkipsTrianglesBehindTheCamera) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  square(V, F);
  const cv::Mat mask = mesh_mask(V, F, Eigen::Matrix4d::Identity(), kK, 160, 120);
  EXPECT_EQ(mask.at<uchar>(60, 80), 255);
  EXPECT_EQ(mask.at<uchar>(25, 115), 255);
  EXPECT_EQ(mask.at<uchar>(10, 80), 0);
  EXPECT_EQ(mask.at<uchar>(60, 130), 0);
  EXPECT_NEAR(cv::countNonZero(mask), 81 * 81, 200);

  V.col(2).setConstant(-1.0);  // the same square behind the camera
  EXPECT_EQ(cv::countNonZero(mesh_mask(V, F, Eigen::Matrix4d::Identity(), kK, 160, 120)), 0);
}

TEST(AlignmentOverlay, OutlineIsOpaqueWireframeTranslucentRestUntouched) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  square(V, F);
  const cv::Mat photo(120, 160, CV_8UC3, cv::Scalar(100, 100, 100));
  const cv::Mat before = photo.clone();
  const VertexFlags all(4, true);
  const cv::Mat overlay = draw_alignment_overlay(photo, V, F, Eigen::Matrix4d::Identity(), all, kK);
  EXPECT_EQ(cv::norm(photo, before, cv::NORM_INF), 0) << "the photograph itself is not drawn on";

  const cv::Vec3b magenta(255, 0, 255), grey(100, 100, 100);
  EXPECT_EQ(overlay.at<cv::Vec3b>(60, 40), magenta);   // left edge of the silhouette
  EXPECT_EQ(overlay.at<cv::Vec3b>(20, 80), magenta);   // top edge
  EXPECT_EQ(overlay.at<cv::Vec3b>(5, 5), grey);        // far outside
  EXPECT_EQ(overlay.at<cv::Vec3b>(80, 60), grey);      // inside, off the wires
  // On the diagonal wire, well inside the outline: a blend of grey and green.
  const cv::Vec3b wire = overlay.at<cv::Vec3b>(70, 90);
  const double a = kWireframeOpacity;
  EXPECT_NEAR(wire[0], (1 - a) * 100, 1.0);
  EXPECT_NEAR(wire[1], (1 - a) * 100 + a * 255, 1.0);
  EXPECT_NEAR(wire[2], (1 - a) * 100, 1.0);

  // Unflagged vertices: no wireframe, the outline stays.
  const cv::Mat bare =
      draw_alignment_overlay(photo, V, F, Eigen::Matrix4d::Identity(), VertexFlags(4, false), kK);
  EXPECT_EQ(bare.at<cv::Vec3b>(70, 90), grey);
  EXPECT_EQ(bare.at<cv::Vec3b>(60, 40), magenta);
}

TEST(AlignmentOverlay, PhotoFromFloatGivesBackTheLoadedPixels) {
  cv::Mat photo(1, 256, CV_8UC3);
  for (int c = 0; c < 256; ++c) photo.at<cv::Vec3b>(0, c) = cv::Vec3b(c, 255 - c, (c * 7) % 256);
  cv::Mat image;
  photo.convertTo(image, CV_32FC3, 0.00392156862745098, 0);  // as the image set does
  EXPECT_EQ(cv::norm(photo_from_float(image), photo, cv::NORM_INF), 0);
}

// Small triangles' fills come from a table; the mask must be exactly what one
// fillConvexPoly call per triangle gives, for triangles of every small size and shape, inside
// the image and across its edges.
TEST(AlignmentOverlay, MaskEqualsOneFillPerTriangle) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> position(-0.9, 0.9), size(0.0, 0.06);
  const int n = 6000;
  Eigen::MatrixXd V(3 * n, 3);
  Eigen::MatrixXi F(n, 3);
  for (int t = 0; t < n; ++t) {
    const double x = position(rng), y = position(rng), r = size(rng);
    for (int k = 0; k < 3; ++k) {
      V.row(3 * t + k) << x + r * position(rng), y + r * position(rng), 1.0;
      F(t, k) = 3 * t + k;
    }
  }
  const int width = 160, height = 120;
  const cv::Mat mask = mesh_mask(V, F, Eigen::Matrix4d::Identity(), kK, width, height);

  cv::Mat reference = cv::Mat::zeros(height, width, CV_8UC1);
  for (int t = 0; t < n; ++t) {
    cv::Point corners[3];
    for (int k = 0; k < 3; ++k) {
      const Eigen::Vector3d p = V.row(F(t, k)).transpose();
      corners[k] = cv::Point(static_cast<int>(kK.fx * p.x() / p.z() + kK.cx),
                             static_cast<int>(kK.fy * p.y() / p.z() + kK.cy));
    }
    cv::fillConvexPoly(reference, corners, 3, cv::Scalar(255), cv::LINE_8);
  }
  EXPECT_GT(cv::countNonZero(reference), width * height / 10);
  EXPECT_EQ(cv::countNonZero(mask != reference), 0);
}

}  // namespace
}  // namespace velunor
