#include "geometry/surface_distance.h"

#include <Eigen/Geometry>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <limits>
#include <vector>

namespace velunor {
namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Triangle = Kernel::Triangle_3;
using Iterator = std::vector<Triangle>::const_iterator;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, Iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

Point point_of(const Eigen::Vector3d& p) { return Point(p.x(), p.y(), p.z()); }

}  // namespace

struct SurfaceDistance::Tree {
  std::vector<Triangle> triangles;
  std::vector<Eigen::Vector3d> normals;  // per kept triangle
  velunor::Tree tree;
};

SurfaceDistance::SurfaceDistance(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F)
    : tree_(std::make_unique<Tree>()) {
  tree_->triangles.reserve(F.rows());
  tree_->normals.reserve(F.rows());
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    const Eigen::Vector3d n = (b - a).cross(c - a);
    // A face without area has no normal, and the tree's distance code would divide by it.
    if (!(n.norm() > 0) || !n.allFinite()) continue;
    tree_->triangles.emplace_back(point_of(a), point_of(b), point_of(c));
    tree_->normals.push_back(n.normalized());
  }
  if (tree_->triangles.empty()) return;
  tree_->tree.insert(tree_->triangles.cbegin(), tree_->triangles.cend());
  tree_->tree.build();
  tree_->tree.accelerate_distance_queries();
  // The tree finishes its search structure on the first query: made here, so that later
  // queries from several threads only read it.
  tree_->tree.closest_point(tree_->triangles.front().vertex(0));
}

SurfaceDistance::~SurfaceDistance() = default;

bool SurfaceDistance::empty() const { return tree_->triangles.empty(); }

SurfaceHit SurfaceDistance::closest(const Eigen::Vector3d& p) const {
  SurfaceHit hit;
  if (empty()) {
    hit.point = Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
    hit.distance = std::numeric_limits<double>::infinity();
    return hit;
  }
  const auto [q, face] = tree_->tree.closest_point_and_primitive(point_of(p));
  hit.point = Eigen::Vector3d(q.x(), q.y(), q.z());
  hit.normal = tree_->normals[face - tree_->triangles.cbegin()];
  hit.distance = (p - hit.point).norm();
  return hit;
}

Eigen::VectorXd SurfaceDistance::distances(const Eigen::Matrix3Xd& points) const {
  Eigen::VectorXd d(points.cols());
  // Queries only read the tree, which is built and accelerated above.
#pragma omp parallel for schedule(dynamic, 256)
  for (Eigen::Index k = 0; k < points.cols(); ++k) d(k) = closest(points.col(k)).distance;
  return d;
}

}  // namespace velunor
