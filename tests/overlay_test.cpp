/*
 * Checks the green wireframe and the magenta label drawn over photographs, by their pixels. The
 * wireframe tests draw into a blank image, build the expected one with cv::line and require the
 * two to be identical. The label tests instead look at the bounding box of a colour, which leaves
 * the exact glyph pixels open. Intrinsics that change nothing and vertices at depth 1 let vertex
 * coordinates be read as pixel positions.
 */
#include "color/overlay.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace velunor {
namespace {

// fx = fy = 1, cx = cy = 0: with the identity pose a vertex (u, v, 1) lands on pixel (u, v).
const Intrinsics kUnit = {1.0, 1.0, 0.0, 0.0};
const cv::Scalar kGreen(0, 255, 0, 255);

// 120 rows by 160 columns, black. Each call allocates its own pixels, which matters because copies
// of a cv::Mat share theirs.
cv::Mat blank() { return cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(0)); }

bool same(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF) == 0.0; }

// Bounding box of the pixels equal to `color`.
cv::Rect painted(const cv::Mat& image, const cv::Vec3b& color) {
  // No match leaves the mask all zero and the box with area 0, which the tests read as the colour
  // being absent.
  cv::Mat mask;
  cv::inRange(image, cv::Scalar(color[0], color[1], color[2]), cv::Scalar(color[0], color[1], color[2]),
              mask);
  return cv::boundingRect(mask);
}

TEST(DrawVisibleWireframe, CornersAreTruncatedTowardZero) {
  Eigen::MatrixXd V(3, 3);
  // Fractions chosen to tell truncation from rounding: (40.9, 60.9) must land on (40, 60), where
  // rounding would give (41, 61).
  V << 40.9, 60.9, 1, 80.2, 60.3, 1, 40.4, 100.7, 1;
  Eigen::MatrixXi F(1, 3);
  F << 0, 1, 2;
  cv::Mat image = blank();
  draw_visible_wireframe(image, V, F, Eigen::Matrix4d::Identity(), {true, true, true}, kUnit, kGreen);
  cv::Mat expected = blank();
  cv::line(expected, {40, 60}, {80, 60}, kGreen, 1, cv::LINE_8, 0);
  cv::line(expected, {80, 60}, {40, 100}, kGreen, 1, cv::LINE_8, 0);
  cv::line(expected, {40, 100}, {40, 60}, kGreen, 1, cv::LINE_8, 0);
  EXPECT_TRUE(same(image, expected));
  EXPECT_EQ(image.at<cv::Vec3b>(60, 40), cv::Vec3b(0, 255, 0));
  // at takes the row before the column, so this is x 41, y 61: the corner that rounding would
  // give. It lies inside the triangle and stays black because only edges are drawn.
  EXPECT_EQ(image.at<cv::Vec3b>(61, 41), cv::Vec3b(0, 0, 0));
}

TEST(DrawVisibleWireframe, OnlyTrianglesWithThreeVisibleCornersAreDrawn) {
  Eigen::MatrixXd V(4, 3);
  V << 20, 20, 1, 100, 20, 1, 20, 90, 1, 100, 90, 1;
  Eigen::MatrixXi F(2, 3);
  F << 0, 1, 2, 1, 3, 2;
  // Vertices 1 and 2 belong to both triangles. Hiding 2 in the first case or 1 in the third leaves
  // nothing to draw; hiding 0 in the second costs only triangle 0.
  const VertexFlags cases[] = {{true, true, false, true}, {false, true, true, true},
                               {true, false, true, false}, {false, false, false, false}};
  for (const VertexFlags& flags : cases) {
    cv::Mat image = blank();
    draw_visible_wireframe(image, V, F, Eigen::Matrix4d::Identity(), flags, kUnit, kGreen);
    cv::Mat expected = blank();
    // Only triangle 1 (corners 1, 3, 2) is complete in the second case.
    if (flags[1] && flags[2] && flags[3] && !flags[0]) {
      cv::line(expected, {100, 20}, {100, 90}, kGreen);
      cv::line(expected, {100, 90}, {20, 90}, kGreen);
      cv::line(expected, {20, 90}, {100, 20}, kGreen);
    }
    EXPECT_TRUE(same(image, expected));
  }
}

TEST(DrawVisibleWireframe, UsesThePoseAndSurvivesBadIndices) {
  Eigen::MatrixXd V(3, 3);
  V << 10, 10, 1, 50, 10, 1, 10, 50, 1;
  Eigen::MatrixXi F(2, 3);
  F << 0, 1, 2, 0, 7, -1;  // the second triangle names vertices that do not exist
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  // Moves x by 20 at unchanged depth, so vertex (10, 10, 1) lands on pixel (30, 10).
  pose(0, 3) = 20;
  cv::Mat image = blank();
  draw_visible_wireframe(image, V, F, pose, {true, true, true}, kUnit, kGreen);
  cv::Mat expected = blank();
  cv::line(expected, {30, 10}, {70, 10}, kGreen);
  cv::line(expected, {70, 10}, {30, 50}, kGreen);
  cv::line(expected, {30, 50}, {30, 10}, kGreen);
  EXPECT_TRUE(same(image, expected));
}

TEST(DrawViewOverlay, LabelIsDrawnEvenWhenNothingIsSeen) {
  Eigen::MatrixXd V(3, 3);
  V << 60, 60, 1, 100, 60, 1, 60, 100, 1;
  Eigen::MatrixXi F(1, 3);
  F << 0, 1, 2;
  std::vector<cv::Mat> photos(3);
  for (cv::Mat& photo : photos) photo = blank();
  const std::vector<VertexFlags> flags = {{false, false, false}, {true, true, true},
                                          {false, false, false}};
  for (int view = 0; view < 3; ++view)
    draw_view_overlay(view, photos[view], V, F, Eigen::Matrix4d::Identity(), flags[view], kUnit);

  const cv::Vec3b magenta(255, 0, 255), green(0, 255, 0);
  for (int view = 0; view < 3; ++view) {
    const cv::Rect label = painted(photos[view], magenta);
    ASSERT_GT(label.area(), 0) << view;
    // The label's baseline is at (30, 30): it sits just above and to the right of it.
    EXPECT_GE(label.x, 28) << view;
    EXPECT_LE(label.x, 40) << view;
    EXPECT_LE(label.y + label.height, 34) << view;
    EXPECT_GE(label.y, 5) << view;
  }
  // View 0 has no visible corner and so no green, yet its label was found above; view 1 sees the
  // whole triangle and gets both.
  EXPECT_EQ(painted(photos[0], green).area(), 0);
  EXPECT_GT(painted(photos[1], green).area(), 0);
  // Different indices, different labels.
  EXPECT_FALSE(same(photos[0], photos[2]));
}

TEST(DrawViewOverlay, TwoDigitIndexIsWider) {
  // With no triangles the empty flags are enough, and the label is all there is to draw.
  const Eigen::MatrixXd V(0, 3);
  const Eigen::MatrixXi F(0, 3);
  std::vector<cv::Mat> photos(13);
  for (cv::Mat& photo : photos) photo = blank();
  const VertexFlags none;
  draw_view_overlay(0, photos[0], V, F, Eigen::Matrix4d::Identity(), none, kUnit);
  draw_view_overlay(12, photos[12], V, F, Eigen::Matrix4d::Identity(), none, kUnit);
  const cv::Vec3b magenta(255, 0, 255);
  // The second digit has to add more than five pixels, so a label cut to one digit fails.
  EXPECT_GT(painted(photos[12], magenta).width, painted(photos[0], magenta).width + 5);
  for (int view = 1; view < 12; ++view) EXPECT_TRUE(same(photos[view], blank())) << view;
}

}  // namespace
}  // namespace velunor
