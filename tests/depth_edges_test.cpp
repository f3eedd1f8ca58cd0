// Depth discontinuities of a depth render and the vertices near them.
#include <gtest/gtest.h>

#include "color/depth_edges.h"

namespace velunor::test {
namespace {

constexpr double kNear = 0.1, kFar = 10.0;

// The window depth (0..1) of camera distance z for the renderer's projection.
float window_depth(double z) {
  const double ndc = (kFar + kNear - 2.0 * kFar * kNear / z) / (kFar - kNear);
  return static_cast<float>(0.5 * (ndc + 1.0));
}

// A 40 x 30 render, bottom row first: background (1) except a box at distance 1 over rows
// 10..19 (from the top) and columns 10..29, with a 1 cm bump (no edge) in its middle.
std::vector<float> box_render() {
  std::vector<float> depth(40 * 30, 1.0f);
  for (int top_row = 10; top_row < 20; ++top_row)
    for (int x = 10; x < 30; ++x) {
      const double z = (x >= 18 && x < 22) ? 0.99 : 1.0;
      depth[static_cast<std::size_t>(29 - top_row) * 40 + x] = window_depth(z);
    }
  return depth;
}

TEST(DepthEdges, MaskCoversTheOutlineWithinTheRadiusAndNothingElse) {
  const cv::Mat mask = depth_edge_mask(box_render(), 40, 30, kNear, kFar, 0.02, 2);
  ASSERT_EQ(mask.rows, 30);
  ASSERT_EQ(mask.cols, 40);
  struct Case {
    int row, col;
    bool masked;
  } cases[] = {
      {10, 15, true},  {19, 15, true},  {15, 10, true}, {15, 29, true},  // on the outline
      {8, 15, true},   {15, 31, true},                                   // within the radius
      {15, 15, false}, {15, 19, false},  // inside, and on the bump smaller than the jump
      {2, 2, false},   {15, 36, false},  // background away from the box
  };
  for (const Case& c : cases)
    EXPECT_EQ(mask.at<unsigned char>(c.row, c.col) != 0, c.masked) << c.row << ", " << c.col;
  // A wrong buffer size masks nothing.
  EXPECT_EQ(cv::countNonZero(depth_edge_mask(std::vector<float>(5), 40, 30, kNear, kFar, 0.02, 2)),
            0);
}

TEST(DepthEdges, VerticesProjectingOnTheMaskAreCleared) {
  const cv::Mat mask = depth_edge_mask(box_render(), 40, 30, kNear, kFar, 0.02, 1);
  const Intrinsics K{20, 20, 19.5, 14.5};
  // Camera at the origin looking down +z; a point at (x, y, 1) lands at u = 20x + 19.5.
  Eigen::MatrixXd V(4, 3);
  V << (10 - 19.5) / 20.0, 0.0, 1.0,  // u = 10, v = 14.5: on the left outline
      (15 - 19.5) / 20.0, 0.0, 1.0,   // inside the box
      (10 - 19.5) / 20.0, 0.0, -1.0,  // behind the camera: left as it is
      (15 - 19.5) / 20.0, 0.0, 1.0;   // on the mask's clear part but not flagged
  VertexFlags flags = {true, true, true, false};
  clear_vertices_on_mask(V, Eigen::Matrix4d::Identity(), K, mask, flags);
  EXPECT_EQ(flags, (VertexFlags{false, true, true, false}));
}

}  // namespace
}  // namespace velunor::test
