// The placement check: a model's points on their mesh, on a partial mesh, and on a mesh in
// other units or moved.
#include "geometry/mesh_placement.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "helpers/surface_fixtures.h"
#include "helpers/test_helpers.h"

namespace velunor::test {
namespace {

Eigen::Matrix3Xd joined(const Eigen::Matrix3Xd& a, const Eigen::Matrix3Xd& b) {
  Eigen::Matrix3Xd both(3, a.cols() + b.cols());
  both << a, b;
  return both;
}

TEST(MeshPlacement, VerdictsFollowTheShareOfPointsNearTheSurface) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  bumpy_blob(32, 64, V, F);
  const double size = mesh_size(V);
  const Eigen::Matrix3Xd on = points_on_mesh(V, F, 2000);
  // A partial mesh: the model's points go on beyond it, in a box three times its size.
  const Eigen::Matrix3Xd beyond = points_in_box(Eigen::Vector3d::Zero(), 1.5 * size, 1200);
  const Eigen::Vector3d diagonal = Eigen::Vector3d(1, 1, 1).normalized();

  struct Case {
    const char* name;
    Similarity3d mesh_move;  // applied to the mesh, not to the points
    bool partial;
    Placement verdict;
  };
  const std::vector<Case> cases = {
      {"in place", {}, false, Placement::ok},
      {"in place, partial", {}, true, Placement::ok},
      {"half size", {0.5, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero()}, false,
       Placement::misplaced},
      {"millimetres", {1000, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero()}, true,
       Placement::misplaced},
      {"shifted 3 %", {1, Eigen::Matrix3d::Identity(), 0.03 * size * diagonal}, true,
       Placement::misplaced},
      {"shifted 3 % along x", {1, Eigen::Matrix3d::Identity(), 0.03 * size * Eigen::Vector3d::UnitX()},
       false, Placement::misplaced},
  };
  for (const Case& c : cases) {
    const Eigen::MatrixXd V_moved = moved(V, c.mesh_move);
    const SurfaceDistance surface(V_moved, F);
    const Eigen::Matrix3Xd points = c.partial ? joined(on, beyond) : on;
    const PlacementCheck check = check_mesh_placement(surface, mesh_size(V_moved), points);
    EXPECT_EQ(check.verdict, c.verdict)
        << c.name << ": " << placement_name(check.verdict) << ", " << placement_figures(check);
    EXPECT_EQ(check.points, points.cols()) << c.name;
    EXPECT_DOUBLE_EQ(check.mesh_size, mesh_size(V_moved)) << c.name;
    EXPECT_DOUBLE_EQ(check.tolerance, kNearShareOfSize * check.mesh_size) << c.name;
    if (c.mesh_move.is_identity()) {
      // Every point drawn on the surface counts as near; the strays beyond it do not all.
      EXPECT_GE(check.near_share, static_cast<double>(on.cols()) / points.cols()) << c.name;
      if (!c.partial) {
        EXPECT_LT(check.median_distance, 1e-9) << c.name;
      }
    }
  }
}

// Between the clear cases the verdict says borderline; the figures name the share.
TEST(MeshPlacement, AShareBetweenTheThresholdsIsBorderline) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  bumpy_blob(24, 48, V, F);
  const double size = mesh_size(V);
  const SurfaceDistance surface(V, F);
  const int n = 1000;
  const int near = static_cast<int>(0.5 * (kPlacedShare + kMisplacedShare) * n);
  // Far strays: well outside the blob, so none is near its surface by chance.
  Eigen::Matrix3Xd far = points_in_box(Eigen::Vector3d(5 * size, 0, 0), size, n - near);
  const Eigen::Matrix3Xd points = joined(points_on_mesh(V, F, near), far);
  const PlacementCheck check = check_mesh_placement(surface, size, points);
  EXPECT_EQ(check.verdict, Placement::borderline) << placement_figures(check);
  EXPECT_DOUBLE_EQ(check.near_share, static_cast<double>(near) / n);
  EXPECT_NE(placement_figures(check).find(std::to_string(n) + " points"), std::string::npos)
      << placement_figures(check);
}

// Nothing to judge by: no point, only non-finite ones, or no surface.
TEST(MeshPlacement, NoPointsOrNoSurfaceJudgeNothing) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  bumpy_blob(12, 24, V, F);
  const SurfaceDistance surface(V, F);
  const SurfaceDistance no_surface(V, Eigen::MatrixXi(0, 3));
  Eigen::Matrix3Xd nan_points = Eigen::Matrix3Xd::Constant(3, 4, std::nan(""));
  struct Case {
    const char* name;
    const SurfaceDistance& surface;
    Eigen::Matrix3Xd points;
  };
  const std::vector<Case> cases = {{"no points", surface, Eigen::Matrix3Xd(3, 0)},
                                   {"not finite", surface, nan_points},
                                   {"no surface", no_surface, points_on_mesh(V, F, 10)}};
  for (const Case& c : cases) {
    const PlacementCheck check = check_mesh_placement(c.surface, mesh_size(V), c.points);
    EXPECT_EQ(check.points, 0) << c.name;
    EXPECT_EQ(check.verdict, Placement::ok) << c.name;
  }
  EXPECT_EQ(mesh_size(Eigen::MatrixXd(0, 3)), 0);
}

}  // namespace
}  // namespace velunor::test
