#include "color/border_cut.h"

#include <gtest/gtest.h>

#include <vector>

namespace velunor {
namespace {

// With fx = fy = 1, cx = cy = 0 and Z = 1 a vertex (u, v, 1) projects exactly to (u, v).
const Intrinsics kUnit = {1.0, 1.0, 0.0, 0.0};

struct CutCase {
  double u, v;
  bool keeps;
};

TEST(CutBorderVertices, MarginTenOn640x480) {
  const CutCase cases[] = {
      {10, 10, true},      {630, 470, true},   {10, 470, true},    {630, 10, true},
      {320, 240, true},    {9.5, 240, false},  {9.999, 240, false}, {630.001, 240, false},
      {320, 471, false},   {320, 470.5, false}, {320, 9.0, false},  {-50, 240, false},
      {700, 240, false},   {470, 300, true},   {320, 630, false},  // v is compared with the height
  };
  Eigen::MatrixXd V(std::size(cases), 3);
  for (std::size_t k = 0; k < std::size(cases); ++k) V.row(k) << cases[k].u, cases[k].v, 1.0;
  VertexFlags flags(std::size(cases), true);
  cut_border_vertices(V, Eigen::Matrix4d::Identity(), flags, kUnit, 640, 480, 10);
  for (std::size_t k = 0; k < std::size(cases); ++k)
    EXPECT_EQ(flags[k], cases[k].keeps) << "u = " << cases[k].u << ", v = " << cases[k].v;
}

TEST(CutBorderVertices, OnlyClearsAndUsesThePose) {
  Eigen::MatrixXd V(3, 3);
  V << 320, 240, 1,  // inside, but not flagged: stays unflagged
      5, 240, 1,     // outside without the pose, inside with it
      400, 240, 1;   // inside without the pose, outside with it
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose(0, 3) = 300.0;  // shifts u by 300 at Z = 1
  VertexFlags flags = {false, true, true};
  cut_border_vertices(V, pose, flags, kUnit, 640, 480, 10);
  EXPECT_EQ(flags, (VertexFlags{false, true, false}));
}

TEST(CutBorderVertices, NoDepthTestButUnprojectablePointsAreCut) {
  Eigen::MatrixXd V(2, 3);
  V << -100, -100, -1,  // behind the camera, projects to (100, 100)
      0, 0, 0;          // in the camera centre: no position at all
  VertexFlags flags = {true, true};
  cut_border_vertices(V, Eigen::Matrix4d::Identity(), flags, kUnit, 640, 480, 10);
  EXPECT_EQ(flags, (VertexFlags{true, false}));
}

TEST(CutBorderVertices, RealIntrinsicsProjectAsElsewhere) {
  // (0.5, -0.5, 2) projects to (445, 115) with these intrinsics.
  Eigen::MatrixXd V(1, 3);
  V << 0.5, -0.5, 2.0;
  const Intrinsics K = {500, 500, 320, 240};
  VertexFlags keep = {true}, cut = {true};
  cut_border_vertices(V, Eigen::Matrix4d::Identity(), keep, K, 640, 480, 115);
  cut_border_vertices(V, Eigen::Matrix4d::Identity(), cut, K, 640, 480, 116);
  EXPECT_TRUE(keep[0]);
  EXPECT_FALSE(cut[0]);
}

}  // namespace
}  // namespace velunor
