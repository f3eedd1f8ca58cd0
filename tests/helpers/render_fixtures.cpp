/*
 * Sets up off-screen depth rendering for tests and generates the small meshes they draw. The mesh
 * functions write straight into the caller's V and F: the rectangle and single-vertex ones append,
 * so calls can be chained to build up a scene, while the grid resizes both matrices and replaces
 * what they held.
 */
#include "helpers/render_fixtures.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace velunor::test {

void HeadlessRenderTest::start(const Intrinsics& intrinsics, int width, int height) {
  unsetenv("DISPLAY");
  std::string error;
  context_ = create_headless_context(width, height, error);
  // A failed assertion returns from start() alone, so a test body that calls it goes on unless it
  // checks HasFatalFailure().
  ASSERT_NE(context_, nullptr) << error;
  renderer_ = create_depth_renderer(intrinsics, width, height, DepthRange());
  ASSERT_NE(renderer_, nullptr);
}

void add_rectangle(double x0, double x1, double y0, double y1, double z, Eigen::MatrixXd& V,
                   Eigen::MatrixXi& F) {
  // Offsets the new faces past the vertices already there: with 5 rows in V, the triangles are 5,
  // 6, 7 and 5, 7, 8.
  const int base = static_cast<int>(V.rows());
  V.conservativeResize(base + 4, 3);
  V.row(base + 0) << x0, y0, z;
  V.row(base + 1) << x1, y0, z;
  V.row(base + 2) << x1, y1, z;
  V.row(base + 3) << x0, y1, z;
  const Eigen::Index t = F.rows();
  F.conservativeResize(t + 2, 3);
  F.row(t + 0) << base + 0, base + 1, base + 2;
  F.row(t + 1) << base + 0, base + 2, base + 3;
}

int add_vertex(const Eigen::Vector3d& p, Eigen::MatrixXd& V) {
  const int row = static_cast<int>(V.rows());
  V.conservativeResize(row + 1, 3);
  V.row(row) = p.transpose();
  return row;
}

void bumpy_grid(int cells, double half, double depth, Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  const int side = cells + 1;
  V.resize(static_cast<Eigen::Index>(side) * side, 3);
  F.resize(static_cast<Eigen::Index>(cells) * cells * 2, 3);
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      // `cells` must be at least 1, or this divides zero by zero.
      const double x = -half + 2 * half * i / cells;
      const double y = -half + 2 * half * j / cells;
      const double z = depth + 0.15 * half * std::sin(7.0 * x / half) * std::cos(5.0 * y / half) +
                       0.05 * half * std::sin(23.0 * (x + y) / half);
      V.row(j * side + i) << x, y, z;
    }
  }
  Eigen::Index t = 0;
  for (int j = 0; j < cells; ++j) {
    for (int i = 0; i < cells; ++i) {
      const int a = j * side + i;
      // Both triangles share the diagonal from a; with cells = 2, the first cell gives 0, 1, 4 and
      // 0, 4, 3.
      F.row(t++) << a, a + 1, a + side + 1;
      F.row(t++) << a, a + side + 1, a + side;
    }
  }
}

}  // namespace velunor::test
