// Shading normals: area-weighted, unit length, zero where there is no area.

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "helpers/test_helpers.h"
#include "view/viewer_normals.h"

namespace velunor {
namespace {

using test::max_abs_diff;

// Checks shading_normals on tiny hand-built meshes whose normals can be worked out on paper. Each
// test fills V with one vertex per row and F with one triangle per row, then compares the returned
// rows, one per vertex, with the expected directions. The tests share no state.
TEST(ViewerNormals, TriangleNormalFollowsWinding) {
  Eigen::MatrixXd V(3, 3);
  V << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  struct Case {
    Eigen::RowVector3i face;
    double z;
  };
  for (const Case& c : {Case{{0, 1, 2}, 1.0}, Case{{0, 2, 1}, -1.0}}) {
    const Eigen::MatrixXi F = c.face;
    const Eigen::MatrixXf N = shading_normals(V, F);
    Eigen::MatrixXf expected(3, 3);
    expected << 0, 0, c.z, 0, 0, c.z, 0, 0, c.z;
    EXPECT_LT(max_abs_diff(N, expected), 1e-6) << c.face;
  }
}

TEST(ViewerNormals, SharedVertexWeighsFacesByArea) {
  // Face 0 lies in z = 0 with area 2, face 1 in y = 0 with area 0.5 facing +Y.
  Eigen::MatrixXd V(5, 3);
  V << 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 1, 0, 0;
  Eigen::MatrixXi F(2, 3);
  // Edge cross products are (0, 0, 4) for face 0 and (0, 1, 0) for face 1, twice the areas along
  // each normal. Swapping two indices would flip a sign.
  F << 0, 1, 2, 0, 3, 4;
  const Eigen::MatrixXf N = shading_normals(V, F);
  // Unit normals times areas: 2 * (0, 0, 1) + 0.5 * (0, 1, 0). Equal weights would tilt this
  // halfway between +Y and +Z instead.
  const Eigen::RowVector3f shared = Eigen::RowVector3f(0, 0.5f, 2).normalized();
  EXPECT_LT(max_abs_diff(N.row(0), shared), 1e-6);
  EXPECT_LT(max_abs_diff(N.row(1), Eigen::RowVector3f(0, 0, 1)), 1e-6);
  EXPECT_LT(max_abs_diff(N.row(3), Eigen::RowVector3f(0, 1, 0)), 1e-6);
}

TEST(ViewerNormals, NoAreaGivesZeroNormal) {
  // Vertex 3 has no face; face 1 is collinear, so vertex 4 has no area around it.
  Eigen::MatrixXd V(6, 3);
  V << 0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 2, 0, 0, 3, 0, 0;
  Eigen::MatrixXi F(2, 3);
  F << 0, 1, 2, 1, 4, 5;
  const Eigen::MatrixXf N = shading_normals(V, F);
  ASSERT_EQ(N.rows(), 6);
  // Exact comparison also catches a division by zero length, since NaN equals nothing.
  EXPECT_EQ(N.row(3).norm(), 0.0f);
  EXPECT_EQ(N.row(4).norm(), 0.0f);
  // Vertex 1 is in both faces; the collinear one adds nothing to its sum.
  EXPECT_NEAR(N.row(1).norm(), 1.0f, 1e-6);
}

TEST(ViewerNormals, ClosedTetrahedronNormalsPointOutward) {
  Eigen::MatrixXd V(4, 3);
  V << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1;
  Eigen::MatrixXi F(4, 3);
  // Wound counter-clockwise seen from outside: face 0 gives (0, 0, -1), face 3 gives (1, 1, 1).
  F << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3;
  const Eigen::MatrixXf N = shading_normals(V, F);
  const Eigen::RowVector3d centroid = V.colwise().mean();
  for (int v = 0; v < 4; ++v) {
    EXPECT_NEAR(N.row(v).norm(), 1.0f, 1e-6);
    // At vertex 0 the three axis-plane faces sum to (-1, -1, -1), and the offset from the centroid
    // is (-0.25, -0.25, -0.25), so the dot product is about 0.43.
    EXPECT_GT(N.row(v).cast<double>().dot(V.row(v) - centroid), 0.0) << "vertex " << v;
  }
}

TEST(ViewerNormals, EmptyMeshGivesEmptyNormals) {
  EXPECT_EQ(shading_normals(Eigen::MatrixXd(0, 3), Eigen::MatrixXi(0, 3)).rows(), 0);
}

}  // namespace
}  // namespace velunor
