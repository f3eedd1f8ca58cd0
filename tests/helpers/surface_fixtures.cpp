/*
 * Generates a closed, irregular surface and seeded random points on or around it, and applies
 * similarity transforms to vertex matrices. Tests can sample the surface, move it by a known
 * transform and see whether that transform or the distances are recovered. Meshes hold one vertex
 * per row, whereas point sets hold one point per column.
 */
#include "helpers/surface_fixtures.h"

#include <Eigen/Geometry>
#include <cmath>
#include <random>
#include <vector>

namespace velunor::test {

void bumpy_blob(int rings, int segments, Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  // Two poles plus rings - 1 circles: 3 rings of 4 segments make 2 + 2 * 4 = 10 vertices.
  V.resize(2 + (rings - 1) * segments, 3);
  const auto radius = [](double theta, double phi) {
    // The radius stays at or above 1 - 0.25 - 0.12 - 0.08 = 0.55, so the surface never reaches the
    // origin. Whole multiples of phi make it meet itself after a full turn.
    return 1 + 0.25 * std::sin(3 * theta) * std::cos(2 * phi + 0.3) +
           0.12 * std::sin(5 * phi + 1) * std::sin(theta) + 0.08 * std::cos(7 * theta - phi);
  };
  const auto at = [&](double theta, double phi) {
    const double r = radius(theta, phi);
    return Eigen::RowVector3d(r * std::sin(theta) * std::cos(phi),
                              r * std::sin(theta) * std::sin(phi), r * std::cos(theta));
  };
  // The last radius term varies with phi even at a pole, so each pole is one vertex with phi fixed
  // at 0.
  V.row(0) = at(0, 0);
  V.row(1) = at(M_PI, 0);
  for (int i = 1; i < rings; ++i)
    for (int j = 0; j < segments; ++j)
      V.row(2 + (i - 1) * segments + j) = at(M_PI * i / rings, 2 * M_PI * j / segments);
  // The remainder closes the seam: with 4 segments, ring(1, 4) is ring(1, 0), vertex 2.
  const auto ring = [segments](int i, int j) { return 2 + (i - 1) * segments + (j % segments); };
  std::vector<Eigen::RowVector3i> faces;
  for (int j = 0; j < segments; ++j) {
    faces.emplace_back(0, ring(1, j), ring(1, j + 1));
    // The order of j and j + 1 is swapped against the first pole's fan to keep the winding
    // outward.
    faces.emplace_back(1, ring(rings - 1, j + 1), ring(rings - 1, j));
    for (int i = 1; i + 1 < rings; ++i) {
      faces.emplace_back(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
      faces.emplace_back(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
    }
  }
  F.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (std::size_t f = 0; f < faces.size(); ++f) F.row(static_cast<Eigen::Index>(f)) = faces[f];
}

Eigen::Matrix3Xd points_on_mesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int count,
                                unsigned seed) {
  std::vector<double> areas(F.rows());
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    // This is twice the area, which does no harm because discrete_distribution normalises its
    // weights.
    areas[f] = (b - a).cross(c - a).norm();
  }
  // The standard fixes this generator's sequence but not the distributions' algorithms, so points
  // may differ between standard libraries.
  std::mt19937 random(seed);
  std::discrete_distribution<Eigen::Index> face(areas.begin(), areas.end());
  std::uniform_real_distribution<double> unit(0, 1);
  Eigen::Matrix3Xd points(3, count);
  for (int k = 0; k < count; ++k) {
    const Eigen::Index f = face(random);
    double u = unit(random), v = unit(random);
    // Folds the far half of the parallelogram back into the triangle, keeping the density even:
    // (0.8, 0.6) becomes (0.2, 0.4).
    if (u + v > 1) u = 1 - u, v = 1 - v;
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    points.col(k) = a + u * (b - a) + v * (c - a);
  }
  return points;
}

Eigen::Matrix3Xd points_in_box(const Eigen::Vector3d& centre, double half, int count,
                               unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> side(-half, half);
  Eigen::Matrix3Xd points(3, count);
  for (int k = 0; k < count; ++k)
    points.col(k) = centre + Eigen::Vector3d(side(random), side(random), side(random));
  return points;
}

Eigen::MatrixXd moved(const Eigen::MatrixXd& V, const Similarity3d& S) {
  // The points are passed to S as columns, hence the two transposes.
  return S.apply(V.transpose()).transpose();
}

}  // namespace velunor::test
