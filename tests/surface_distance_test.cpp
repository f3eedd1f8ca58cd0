// Distances to a mesh's surface: inside a face, past its edges and corners, and on meshes
// without any surface.
#include "geometry/surface_distance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "helpers/surface_fixtures.h"
#include "helpers/test_helpers.h"

namespace velunor::test {
namespace {

// One unit square in the z = 0 plane, two triangles, normal +z.
void unit_square(Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  V.resize(4, 3);
  V << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0;
  F.resize(2, 3);
  F << 0, 1, 2, 0, 2, 3;
}

// The nearest point of the square to p, by clamping: the reference the tree must match.
Eigen::Vector3d clamped_to_square(const Eigen::Vector3d& p) {
  return {std::clamp(p.x(), 0.0, 1.0), std::clamp(p.y(), 0.0, 1.0), 0.0};
}

TEST(SurfaceDistance, NearestPointsOnASquareAreTheClampedOnes) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  unit_square(V, F);
  const SurfaceDistance surface(V, F);
  ASSERT_FALSE(surface.empty());
  const std::vector<Eigen::Vector3d> queries = {
      {0.3, 0.6, 0.25},   // above the inside
      {0.7, 0.2, -2.0},   // below it
      {1.5, 0.4, 0.1},    // past an edge
      {-0.5, -0.25, 0.3}, // past a corner
      {0.5, 0.5, 0.0},    // on the diagonal both triangles share
  };
  Eigen::Matrix3Xd points(3, queries.size());
  for (std::size_t k = 0; k < queries.size(); ++k) {
    const Eigen::Vector3d& p = queries[k];
    points.col(k) = p;
    const SurfaceHit hit = surface.closest(p);
    const Eigen::Vector3d expected = clamped_to_square(p);
    EXPECT_LT(max_abs_diff(hit.point, expected), 1e-12) << k;
    EXPECT_NEAR(hit.distance, (p - expected).norm(), 1e-12) << k;
    EXPECT_LT(max_abs_diff(hit.normal, Eigen::Vector3d::UnitZ()), 1e-12) << k;
  }
  const Eigen::VectorXd d = surface.distances(points);
  for (std::size_t k = 0; k < queries.size(); ++k)
    EXPECT_NEAR(d(k), (queries[k] - clamped_to_square(queries[k])).norm(), 1e-12) << k;
}

// Points drawn on a blob lie on it; pushed out along their face's normal by h, they lie h away,
// or nearer where a fold of the surface bends towards them.
TEST(SurfaceDistance, PointsOnABlobAndPushedOffIt) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  bumpy_blob(24, 48, V, F);
  const SurfaceDistance surface(V, F);
  const Eigen::Matrix3Xd on = points_on_mesh(V, F, 300);
  EXPECT_LT(surface.distances(on).maxCoeff(), 1e-9);
  const double h = 1e-3;
  int exact = 0;
  for (Eigen::Index k = 0; k < on.cols(); ++k) {
    const SurfaceHit hit = surface.closest(on.col(k));
    const Eigen::Vector3d off = Eigen::Vector3d(on.col(k)) + h * hit.normal;
    const double d = surface.closest(off).distance;
    EXPECT_LE(d, h + 1e-12) << k;
    exact += std::abs(d - h) < 1e-9;
  }
  EXPECT_GT(exact, 0.9 * on.cols());
}

// Faces without area are no surface: a mesh of nothing else answers with infinite distances,
// and one with a sliver among good faces answers as the good faces alone.
TEST(SurfaceDistance, FacesWithoutAreaAreLeftOut) {
  Eigen::MatrixXd V(4, 3);
  V << 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0;
  Eigen::MatrixXi slivers(2, 3);
  slivers << 0, 1, 2, 1, 1, 3;
  const SurfaceDistance none(V, slivers);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(std::isinf(none.closest(Eigen::Vector3d(0, 0, 1)).distance));
  EXPECT_TRUE(std::isinf(none.distances(Eigen::Matrix3Xd::Zero(3, 2))(1)));

  Eigen::MatrixXi mixed(3, 3);
  mixed << 0, 1, 2, 0, 1, 3, 1, 1, 3;
  const SurfaceDistance one(V, mixed);
  EXPECT_FALSE(one.empty());
  EXPECT_NEAR(one.closest(Eigen::Vector3d(0.2, 0.2, 0.5)).distance, 0.5, 1e-12);
}

}  // namespace
}  // namespace velunor::test
