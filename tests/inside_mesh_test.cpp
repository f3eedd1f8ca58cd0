// Cameras inside an oversized mesh, told from what the views see.
#include "geometry/inside_mesh.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

namespace velunor {
namespace {

// Vertices on a sphere of `radius` about the origin with outward normals.
void sphere(double radius, Eigen::MatrixXd& V, Eigen::Matrix3Xd& N) {
  const int n = 2000;
  V.resize(n, 3);
  N.resize(3, n);
  for (int k = 0; k < n; ++k) {
    const double z = 1.0 - 2.0 * (k + 0.5) / n, r = std::sqrt(1 - z * z), a = 2.39996 * k;
    N.col(k) = Eigen::Vector3d(r * std::cos(a), r * std::sin(a), z);
    V.row(k) = radius * N.col(k).transpose();
  }
}

// A camera at `centre` looking at the origin (or along +z when at it).
Eigen::Matrix4d looking_at_origin(const Eigen::Vector3d& centre) {
  Eigen::Vector3d z = centre.norm() > 1e-9 ? Eigen::Vector3d(-centre.normalized()) : Eigen::Vector3d::UnitZ();
  const Eigen::Vector3d x = Eigen::Vector3d::UnitY().cross(z).normalized(), y = z.cross(x);
  Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
  T.block<1, 3>(0, 0) = x.transpose();
  T.block<1, 3>(1, 0) = y.transpose();
  T.block<1, 3>(2, 0) = z.transpose();
  T.topRightCorner<3, 1>() = -T.topLeftCorner<3, 3>() * centre;
  return T;
}

// Every vertex in front of the camera counts as visible: enough for the facing and depths.
VertexFlags in_front(const Eigen::MatrixXd& V, const Eigen::Matrix4d& T) {
  VertexFlags f(V.rows());
  for (Eigen::Index k = 0; k < V.rows(); ++k)
    f[k] = (T.row(2).head<3>().dot(V.row(k)) + T(2, 3)) > 0;
  return f;
}

std::string problem_for(double radius, double camera_distance, double spacing, bool flip) {
  Eigen::MatrixXd V;
  Eigen::Matrix3Xd N;
  sphere(radius, V, N);
  if (flip) N = -N;
  std::vector<ViewFacing> views;
  Eigen::Matrix3Xd centres(3, 6);
  for (int i = 0; i < 6; ++i) {
    const double a = spacing * i / camera_distance;
    centres.col(i) = camera_distance * Eigen::Vector3d(std::sin(a), 0, std::cos(a));
    // From outside a camera sees the near half; from inside, the far side facing it.
    const Eigen::Matrix4d T = looking_at_origin(centres.col(i));
    VertexFlags seen = in_front(V, T);
    if (camera_distance > radius) {
      for (Eigen::Index k = 0; k < V.rows(); ++k)
        seen[k] = seen[k] && N.col(k).dot(centres.col(i) - V.row(k).transpose()) * (flip ? -1 : 1) > 0;
    }
    views.push_back(view_facing(V, N, seen, T));
  }
  return inside_mesh_problem(views, centres, V.colwise().minCoeff().transpose(),
                             V.colwise().maxCoeff().transpose());
}

TEST(InsideMesh, CamerasInsideAGiantMeshAreToldAndOrdinaryScenesAreNot) {
  struct Case {
    const char* what;
    double radius, distance, spacing;
    bool flip, told;
  } cases[] = {
      {"object seen from outside", 0.3, 1.0, 0.3, false, false},
      {"object with its normals inward", 0.3, 1.0, 0.3, true, false},
      {"room scanned from inside, normals inward", 3.0, 0.5, 0.05, true, false},
      {"object in millimetres, poses in metres", 300.0, 1.0, 0.3, false, true},
  };
  for (const Case& c : cases) {
    const std::string problem = problem_for(c.radius, c.distance, c.spacing, c.flip);
    EXPECT_EQ(!problem.empty(), c.told) << c.what << ": " << problem;
    if (c.told) {
      EXPECT_NE(problem.find("millimetres"), std::string::npos);
    }
  }
}

TEST(InsideMesh, FacingCountsVerticesWhoseNormalsPointAwayAndTheirDepth) {
  Eigen::MatrixXd V(2, 3);
  V << 0, 0, 2, 0, 0, 4;
  Eigen::Matrix3Xd N(3, 2);
  N << 0, 0, 0, 0, -1, 1;  // the first faces the camera, the second away
  const ViewFacing f = view_facing(V, N, {true, true}, Eigen::Matrix4d::Identity());
  EXPECT_EQ(f.visible, 2);
  EXPECT_DOUBLE_EQ(f.back_share, 0.5);
  EXPECT_DOUBLE_EQ(f.median_depth, 3.0);
  EXPECT_EQ(view_facing(V, N, {false, false}, Eigen::Matrix4d::Identity()).visible, 0);
}

}  // namespace
}  // namespace velunor
