#pragma once
// Small meshes and pixel checks for the viewer tests.

#include <Eigen/Core>
#include <opencv2/core.hpp>

namespace velunor::test {

struct ColoredMesh {
  Eigen::MatrixXd V;  // n x 3
  Eigen::MatrixXi F;  // m x 3
  Eigen::MatrixXd C;  // n x 3, red-green-blue, 0..1
};

// Axis-aligned square [x0, x1] x [y0, y1] at height z, facing +Z, in one colour (two triangles).
ColoredMesh colored_quad(double x0, double y0, double x1, double y1, double z,
                         const Eigen::RowVector3d& rgb);

// n x n vertices at (x, y) = (column, row), z = wave * sin(0.05 row) * cos(0.03 column),
// 2 (n - 1)^2 triangles, all in one colour.
ColoredMesh colored_grid(int n, double wave, const Eigen::RowVector3d& rgb);

// Both meshes in one.
ColoredMesh merge_meshes(const ColoredMesh& a, const ColoredMesh& b);

// The viewer's background (0, 0, 0.1) in blue-green-red bytes, allowing for either rounding.
bool is_background(const cv::Vec3b& bgr);

// Number of pixels of `image` (CV_8UC3) that are background.
int count_background(const cv::Mat& image);

}  // namespace velunor::test
