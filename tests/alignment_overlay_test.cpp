// The saved overlay: clean photograph, translucent wireframe, the silhouette's outline at the
// final and at the start pose.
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

// cam_from_mesh that moves the square's projection by `pixels` to the right (depth 1, fx 100).
Eigen::Matrix4d shifted(double pixels) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose(0, 3) = pixels / kK.fx;
  return pose;
}

// The pixels of `overlay` that hold exactly `color`.
cv::Mat pixels_of(const cv::Mat& overlay, const cv::Vec3b& color) {
  cv::Mat mask;
  cv::inRange(overlay, cv::Scalar(color[0], color[1], color[2]),
              cv::Scalar(color[0], color[1], color[2]), mask);
  return mask;
}

TEST(AlignmentOverlay, OutlinesAreOnePixelOpaqueWireframeTranslucentRestUntouched) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  square(V, F);
  const cv::Mat photo(120, 160, CV_8UC3, cv::Scalar(100, 100, 100));
  const cv::Mat before = photo.clone();
  const VertexFlags all(4, true);
  const Eigen::Matrix4d I = Eigen::Matrix4d::Identity();
  const cv::Mat overlay = draw_alignment_overlay(photo, V, F, I, shifted(10), all, kK);
  EXPECT_EQ(cv::norm(photo, before, cv::NORM_INF), 0) << "the photograph itself is not drawn on";

  const cv::Vec3b grey(100, 100, 100);
  EXPECT_EQ(overlay.at<cv::Vec3b>(60, 40), kFinalOutlineColor);  // left edge, final pose
  EXPECT_EQ(overlay.at<cv::Vec3b>(60, 41), grey) << "the outline is one pixel wide";
  EXPECT_EQ(overlay.at<cv::Vec3b>(60, 39), grey);
  EXPECT_EQ(overlay.at<cv::Vec3b>(5, 5), grey);    // far outside
  EXPECT_EQ(overlay.at<cv::Vec3b>(80, 60), grey);  // inside, off the wires
  // The start outline, 10 pixels to the right, is dashed: along its left edge some pixels
  // are drawn and some are not.
  int on = 0, off = 0;
  for (int y = 30; y < 90; ++y) (overlay.at<cv::Vec3b>(y, 50) == kStartOutlineColor ? on : off)++;
  EXPECT_GT(on, 20);
  EXPECT_GT(off, 15);
  // The final outline is solid: its whole left edge.
  for (int y = 21; y < 100; ++y) EXPECT_EQ(overlay.at<cv::Vec3b>(y, 40), kFinalOutlineColor) << y;
  // On the diagonal wire, well inside the outline: grey is dark, so the wire lightens it.
  const cv::Vec3b wire = overlay.at<cv::Vec3b>(70, 90);
  const double a = kWireframeOpacity;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(wire[c], (1 - a) * 100 + a * 255, 1.0);

  // Unflagged vertices: no wireframe, the outlines stay.
  const cv::Mat bare = draw_alignment_overlay(photo, V, F, I, I, VertexFlags(4, false), kK);
  EXPECT_EQ(bare.at<cv::Vec3b>(70, 90), grey);
  EXPECT_EQ(bare.at<cv::Vec3b>(21, 40), kStartOutlineColor) << "dashes on top where both meet";
  EXPECT_GT(cv::countNonZero(pixels_of(bare, kFinalOutlineColor)), 50);
  EXPECT_GT(cv::countNonZero(pixels_of(bare, kStartOutlineColor)), 50);
}

// The wire darkens a light photograph and lightens a dark one, so that it shows on either;
// on a pure green photograph it is not green.
TEST(AlignmentOverlay, WireframeContrastsWithThePhotographAroundIt) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  square(V, F);
  const VertexFlags all(4, true);
  const Eigen::Matrix4d I = Eigen::Matrix4d::Identity();
  const struct {
    cv::Vec3b photo;
  } cases[] = {{{230, 230, 230}}, {{20, 20, 20}}, {{0, 200, 0}}, {{0, 90, 0}}};
  for (const auto& c : cases) {
    const cv::Mat photo(120, 160, CV_8UC3, cv::Scalar(c.photo[0], c.photo[1], c.photo[2]));
    const cv::Mat overlay = draw_alignment_overlay(photo, V, F, I, I, all, kK);
    const cv::Vec3b wire = overlay.at<cv::Vec3b>(70, 90);
    const auto luminance = [](const cv::Vec3b& p) { return 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2]; };
    EXPECT_GT(std::abs(luminance(wire) - luminance(c.photo)), 40) << c.photo << " -> " << wire;
  }
}

// A pose one pixel off moves the final outline by one pixel: the two runs' outline pixels
// differ along the whole left and right edges, by exactly one column; and in one picture of
// the two poses, start and final, the one-pixel step shows as two neighbouring lines.
TEST(AlignmentOverlay, OnePixelShiftMovesTheOutlineByOnePixel) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  square(V, F);
  const cv::Mat photo(120, 160, CV_8UC3, cv::Scalar(100, 100, 100));
  const VertexFlags none(4, false);
  const Eigen::Matrix4d away = shifted(1000);  // a start outline outside the picture
  const cv::Mat here = pixels_of(draw_alignment_overlay(photo, V, F, shifted(0), away, none, kK),
                                 kFinalOutlineColor);
  const cv::Mat there = pixels_of(
      draw_alignment_overlay(photo, V, F, shifted(1.0), away, none, kK), kFinalOutlineColor);
  EXPECT_GT(cv::countNonZero(here & ~there), 150);
  EXPECT_GT(cv::countNonZero(there & ~here), 150);
  cv::Mat moved = cv::Mat::zeros(here.size(), here.type());
  here(cv::Rect(0, 0, 159, 120)).copyTo(moved(cv::Rect(1, 0, 159, 120)));
  EXPECT_EQ(cv::countNonZero(moved != there), 0);

  const cv::Mat both = draw_alignment_overlay(photo, V, F, shifted(1.0), shifted(0), none, kK);
  int start_on_left = 0;
  for (int y = 22; y < 99; ++y) {
    EXPECT_EQ(both.at<cv::Vec3b>(y, 41), kFinalOutlineColor) << y;
    if (both.at<cv::Vec3b>(y, 40) == kStartOutlineColor) ++start_on_left;
    else EXPECT_EQ(both.at<cv::Vec3b>(y, 40), cv::Vec3b(100, 100, 100)) << y;
  }
  EXPECT_GT(start_on_left, 35);
}

// On a photograph of a usual size the largest step between the outlines is also shown
// magnified in the top-right corner: a one-pixel step becomes two neighbouring bands, each
// as wide as the magnification.
TEST(AlignmentOverlay, OnePixelStepIsShownMagnified) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  square(V, F);
  const Intrinsics K = {400.0, 400.0, 320.0, 240.0};  // the square: pixels 160..480 x 80..400
  const cv::Mat photo(480, 640, CV_8UC3, cv::Scalar(100, 100, 100));
  const VertexFlags none(4, false);
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose(0, 3) = 1.0 / K.fx;
  const cv::Mat overlay = draw_alignment_overlay(photo, V, F, pose, Eigen::Matrix4d::Identity(), none, K);
  const cv::Rect inset(640 - 6 - 192, 6, 192, 192);
  const cv::Mat zoom = overlay(inset);
  // Every row of the magnified picture that crosses the left edge holds a band of the final
  // colour, with the start's colour (or, between dashes, the photograph) just left of it.
  int rows_with_step = 0;
  for (int y = 0; y < zoom.rows; ++y) {
    int final_run = 0, final_at = -1;
    for (int x = 0; x < zoom.cols; ++x)
      if (zoom.at<cv::Vec3b>(y, x) == kFinalOutlineColor) {
        if (final_at < 0) final_at = x;
        ++final_run;
      }
    if (final_at < 4 || final_run < 4 || final_run > 4 * 2) continue;
    bool start_left = true;
    for (int x = final_at - 4; x < final_at; ++x)
      start_left = start_left && zoom.at<cv::Vec3b>(y, x) == kStartOutlineColor;
    if (start_left) ++rows_with_step;
  }
  EXPECT_GT(rows_with_step, 20);
  // Without a step there is nothing to magnify: the corner shows the photograph.
  const cv::Mat same = draw_alignment_overlay(photo, V, F, pose, pose, none, K);
  EXPECT_EQ(same.at<cv::Vec3b>(20, 620), cv::Vec3b(100, 100, 100));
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
