#include "io/vertex_normals.h"

#include <gtest/gtest.h>

#include <cmath>

#include "helpers/test_helpers.h"

namespace velunor {
namespace {

using test::max_abs_diff;

TEST(VertexNormals, FlatSquarePointsUp) {
  Eigen::MatrixXd V(4, 3);
  V << 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0;
  Eigen::MatrixXi F(2, 3);
  F << 0, 1, 2, 0, 2, 3;
  const Eigen::MatrixXd N = per_vertex_normals(V, F);
  ASSERT_EQ(N.rows(), 4);
  ASSERT_EQ(N.cols(), 3);
  for (int i = 0; i < 4; ++i) EXPECT_LT(max_abs_diff(N.row(i), Eigen::RowVector3d(0, 0, 1)), 1e-15);
  // Reversed winding flips every normal.
  Eigen::MatrixXi Fr = F.rowwise().reverse();
  EXPECT_LT(max_abs_diff(per_vertex_normals(V, Fr), -N), 1e-15);
}

TEST(VertexNormals, CubeCornerPointsOutAlongTheDiagonal) {
  // The three faces of the unit cube that meet at the origin, each split along the
  // diagonal through the origin and wound to face out of the cube.
  Eigen::MatrixXd V(7, 3);
  V << 0, 0, 0,  // corner
      1, 0, 0, 1, 1, 0, 0, 1, 0,  // z = 0 face
      0, 0, 1, 1, 0, 1, 0, 1, 1;
  Eigen::MatrixXi F(6, 3);
  F << 0, 2, 1, 0, 3, 2,  // z = 0, normal -z
      0, 1, 5, 0, 5, 4,   // y = 0, normal -y
      0, 4, 6, 0, 6, 3;   // x = 0, normal -x
  const Eigen::MatrixXd N = per_vertex_normals(V, F);
  const Eigen::RowVector3d expected = Eigen::RowVector3d(-1, -1, -1) / std::sqrt(3.0);
  EXPECT_LT(max_abs_diff(N.row(0), expected), 1e-15);
  for (int i = 0; i < N.rows(); ++i) EXPECT_NEAR(N.row(i).norm(), 1.0, 1e-15);
}

TEST(VertexNormals, FacesAreWeightedByArea) {
  // Vertex 0 is shared by a big triangle in the z = 0 plane (area 8, normal +z) and a
  // small one in the x = 0 plane (area 0.5, normal +x).
  Eigen::MatrixXd V(5, 3);
  V << 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 1, 0, 0, 0, 1;
  Eigen::MatrixXi F(2, 3);
  F << 0, 1, 2, 0, 3, 4;
  const Eigen::MatrixXd N = per_vertex_normals(V, F);
  const Eigen::RowVector3d expected = Eigen::RowVector3d(0.5, 0, 8).normalized();
  EXPECT_LT(max_abs_diff(N.row(0), expected), 1e-15);
}

TEST(VertexNormals, VerticesWithoutAreaGetZero) {
  Eigen::MatrixXd V(7, 3);
  V << 0, 0, 0, 1, 0, 0, 0, 1, 0,  // a proper triangle
      5, 5, 5,                     // isolated
      0, 0, 3, 1, 1, 3, 2, 2, 3;   // a collinear, zero-area triangle
  Eigen::MatrixXi F(2, 3);
  F << 0, 1, 2, 4, 5, 6;
  const Eigen::MatrixXd N = per_vertex_normals(V, F);
  ASSERT_TRUE(N.allFinite());
  for (int i = 3; i < 7; ++i) EXPECT_EQ(N.row(i), Eigen::RowVector3d::Zero()) << i;
  EXPECT_LT(max_abs_diff(N.row(0), Eigen::RowVector3d(0, 0, 1)), 1e-15);

  // Two coincident faces of opposite winding cancel exactly.
  Eigen::MatrixXi Fc(2, 3);
  Fc << 0, 1, 2, 0, 2, 1;
  const Eigen::MatrixXd Nc = per_vertex_normals(V, Fc);
  ASSERT_TRUE(Nc.allFinite());
  EXPECT_EQ(Nc.row(0), Eigen::RowVector3d::Zero());

  // No faces at all.
  const Eigen::MatrixXd N0 = per_vertex_normals(V, Eigen::MatrixXi(0, 3));
  EXPECT_EQ(N0, Eigen::MatrixXd::Zero(7, 3));
}

}  // namespace
}  // namespace velunor
