#pragma once
// Distances from points to a triangle mesh's surface, with the closest surface point and the
// normal of the face it lies on, for placement checks and point-to-plane alignment.

#include <Eigen/Core>
#include <memory>

namespace velunor {

// What the surface offers a query point: the nearest point on it and the unit normal of the
// face that holds it (the face's winding: counter-clockwise seen from the normal's side).
struct SurfaceHit {
  Eigen::Vector3d point = Eigen::Vector3d::Zero();
  Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();
  double distance = 0;  // |query - point|, the mesh's units
};

// A search structure over a mesh's faces, built once and asked many times. Faces of zero area
// are left out; a mesh without any other face has no surface, and every query on it gives an
// infinite distance.
class SurfaceDistance {
 public:
  // V: n x 3 vertex positions; F: m x 3 vertex indices, 0-based, each within V.
  SurfaceDistance(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F);
  ~SurfaceDistance();
  SurfaceDistance(const SurfaceDistance&) = delete;
  SurfaceDistance& operator=(const SurfaceDistance&) = delete;

  bool empty() const;
  // The nearest surface point of p (3, mesh frame).
  SurfaceHit closest(const Eigen::Vector3d& p) const;
  // Each column's distance to the surface: points 3 x k, result k, the mesh's units.
  Eigen::VectorXd distances(const Eigen::Matrix3Xd& points) const;

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
};

}  // namespace velunor
