// Aligning a model's points to a mesh that is not in the model's frame or units.
#include "geometry/align_to_surface.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "geometry/mesh_placement.h"
#include "helpers/surface_fixtures.h"
#include "helpers/test_helpers.h"

namespace velunor::test {
namespace {

// The mesh is moved by a known similarity about its centre, the points stay: the fit must
// find that similarity (mesh_from_points), with or without a share of points beyond the mesh.
TEST(AlignToSurface, RecoversTheSimilarityThatMovedTheMesh) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  bumpy_blob(40, 80, V, F);
  // Away from the origin, as a model's coordinates are.
  const Eigen::Vector3d where(3, -2, 5);
  V.rowwise() += where.transpose();
  const double size = mesh_size(V);
  const Eigen::Matrix3Xd on = points_on_mesh(V, F, 1500);
  const Eigen::Matrix3Xd beyond = points_in_box(where, 1.5 * size, 700);
  Eigen::Matrix3Xd partial(3, on.cols() + beyond.cols());
  partial << on, beyond;

  const auto about_centre = [&where](double s, double angle_deg, const Eigen::Vector3d& shift) {
    Similarity3d S;
    S.scale = s;
    S.rotation = Eigen::AngleAxisd(angle_deg * M_PI / 180, Eigen::Vector3d(1, -2, 0.5).normalized())
                     .toRotationMatrix();
    S.translation = where - s * S.rotation * where + shift;
    return S;
  };
  const Eigen::Vector3d diagonal = Eigen::Vector3d(1, 1, 1).normalized();
  struct Case {
    const char* name;
    Similarity3d mesh_move;
  };
  const std::vector<Case> cases = {
      {"in place", about_centre(1, 0, Eigen::Vector3d::Zero())},
      {"half size", about_centre(0.5, 0, Eigen::Vector3d::Zero())},
      {"shifted 3 %", about_centre(1, 0, 0.03 * size * diagonal)},
      {"turned 2 degrees", about_centre(1, 2, Eigen::Vector3d::Zero())},
      {"all three", about_centre(0.5, 2, 0.03 * size * diagonal)},
  };
  for (const Case& c : cases) {
    for (const Eigen::Matrix3Xd* points : std::vector<const Eigen::Matrix3Xd*>{&on, &partial}) {
      const std::string name =
          std::string(c.name) + (points == &partial ? ", partial mesh" : "");
      const Eigen::MatrixXd V_moved = moved(V, c.mesh_move);
      const SurfaceDistance surface(V_moved, F);
      const Eigen::Vector3d centre =
          0.5 * (V_moved.colwise().maxCoeff() + V_moved.colwise().minCoeff()).transpose();
      const SurfaceAlignment a = align_to_surface(surface, centre, mesh_size(V_moved), *points);
      // What is left of the true similarity once the fit's is undone: nothing, within 0.1 %
      // in scale and 0.05 degrees.
      const Similarity3d rest = c.mesh_move.inverse() * a.mesh_from_points;
      EXPECT_NEAR(rest.scale, 1, 1e-3) << name;
      EXPECT_LT(rest.rotation_degrees(), 0.05) << name;
      EXPECT_LT((a.mesh_from_points * where - c.mesh_move * where).norm(), 1e-3 * size) << name;
      EXPECT_GE(a.near_share, static_cast<double>(on.cols()) / points->cols() - 1e-9) << name;
      EXPECT_TRUE(a.converged) << name;
    }
  }
}

// Too little to fit: no surface, or fewer points than unknowns. The identity comes back.
TEST(AlignToSurface, NothingToFitGivesTheIdentity) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  bumpy_blob(12, 24, V, F);
  const SurfaceDistance surface(V, F), no_surface(V, Eigen::MatrixXi(0, 3));
  const Eigen::Vector3d centre = Eigen::Vector3d::Zero();
  EXPECT_TRUE(align_to_surface(no_surface, centre, mesh_size(V), points_on_mesh(V, F, 100))
                  .mesh_from_points.is_identity());
  EXPECT_TRUE(align_to_surface(surface, centre, mesh_size(V), points_on_mesh(V, F, 5))
                  .mesh_from_points.is_identity());
}

}  // namespace
}  // namespace velunor::test
