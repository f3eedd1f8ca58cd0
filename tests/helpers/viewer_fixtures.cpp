/*
 * Builds small coloured triangle meshes and classifies pixels of images rendered from them. The
 * generators give each vertex its own row in V and C, and order each face counter-clockwise as
 * seen from +Z when x0 < x1 and y0 < y1. Merging stacks the rows of two meshes, and the background
 * count runs the single-pixel test over a whole image.
 */
#include "helpers/viewer_fixtures.h"

#include <cmath>

namespace velunor::test {

ColoredMesh colored_quad(double x0, double y0, double x1, double y1, double z,
                         const Eigen::RowVector3d& rgb) {
  ColoredMesh mesh;
  mesh.V.resize(4, 3);
  mesh.V << x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z;
  mesh.F.resize(2, 3);
  mesh.F << 0, 1, 2, 0, 2, 3;
  mesh.C = rgb.replicate(4, 1);
  return mesh;
}

ColoredMesh colored_grid(int n, double wave, const Eigen::RowVector3d& rgb) {
  ColoredMesh grid;
  grid.V.resize(n * n, 3);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      grid.V.row(i * n + j) << j, i, wave * std::sin(0.05 * i) * std::cos(0.03 * j);
  grid.C = rgb.replicate(n * n, 1);
  grid.F.resize(2 * (n - 1) * (n - 1), 3);
  int f = 0;
  for (int i = 0; i + 1 < n; ++i)
    for (int j = 0; j + 1 < n; ++j) {
      const int v = i * n + j;
      grid.F.row(f++) << v, v + 1, v + n + 1;
      grid.F.row(f++) << v, v + n + 1, v + n;
    }
  return grid;
}

ColoredMesh merge_meshes(const ColoredMesh& a, const ColoredMesh& b) {
  ColoredMesh mesh;
  mesh.V.resize(a.V.rows() + b.V.rows(), 3);
  mesh.V << a.V, b.V;
  mesh.C.resize(a.C.rows() + b.C.rows(), 3);
  mesh.C << a.C, b.C;
  mesh.F.resize(a.F.rows() + b.F.rows(), 3);
  // Faces of b count from its own first vertex, so they move up by a's vertex count: after a
  // 4-vertex quad, 0 1 2 becomes 4 5 6.
  mesh.F << a.F, (b.F.array() + int(a.V.rows())).matrix();
  return mesh;
}

bool is_background(const cv::Vec3b& bgr) {
  // Blue is 0.1 * 255 = 25.5, hence 25 or 26.
  return (bgr[0] == 25 || bgr[0] == 26) && bgr[1] == 0 && bgr[2] == 0;
}

int count_background(const cv::Mat& image) {
  int count = 0;
  for (int r = 0; r < image.rows; ++r)
    for (int c = 0; c < image.cols; ++c) count += is_background(image.at<cv::Vec3b>(r, c));
  return count;
}

}  // namespace velunor::test
