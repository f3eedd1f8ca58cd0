/*
 * Answers colour queries on a mesh through a CGAL bounding-box tree. The constructor turns the
 * faces into triangles in the row order of F and builds the tree over them; a query finds the
 * nearest triangle, turns its position in that list back into a face row and mixes the corner
 * colours with triangle_barycentric.
 */
#include "tools/colored_surface.h"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velunor {
namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Triangle = Kernel::Triangle_3;
using Iterator = std::vector<Triangle>::const_iterator;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, Iterator>;
using AabbTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

Point to_point(const Eigen::Vector3d& p) { return Point(p.x(), p.y(), p.z()); }

}  // namespace

// The tree refers to the triangles by iterator, so the vector must not change once they are
// inserted. Being declared first, it also outlives the tree.
struct ColoredSurface::Tree {
  std::vector<Triangle> triangles;
  AabbTree tree;
};

ColoredSurface::ColoredSurface(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                               const Eigen::MatrixXd& C)
    : tree_(std::make_unique<Tree>()), V_(V), C_(C), F_(F) {
  tree_->triangles.reserve(static_cast<std::size_t>(F.rows()));
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    tree_->triangles.emplace_back(to_point(V.row(F(f, 0)).transpose()),
                                  to_point(V.row(F(f, 1)).transpose()),
                                  to_point(V.row(F(f, 2)).transpose()));
  tree_->tree.insert(tree_->triangles.begin(), tree_->triangles.end());
  tree_->tree.accelerate_distance_queries();
}

// Defined here because unique_ptr needs the complete Tree to delete it, and the header only
// declares that type.
ColoredSurface::~ColoredSurface() = default;

Eigen::Vector3d ColoredSurface::color_near(const Eigen::Vector3d& point, double* distance) const {
  const auto [nearest, primitive] = tree_->tree.closest_point_and_primitive(to_point(point));
  // The primitive's id is an iterator into `triangles`, so its distance from the start is the row
  // in F.
  const Eigen::Index f = primitive - tree_->triangles.cbegin();
  const Eigen::Vector3d q(nearest.x(), nearest.y(), nearest.z());
  if (distance) *distance = (q - point).norm();
  const Eigen::Vector3d b = triangle_barycentric(
      q, V_.row(F_(f, 0)).transpose(), V_.row(F_(f, 1)).transpose(), V_.row(F_(f, 2)).transpose());
  return b(0) * C_.row(F_(f, 0)).transpose() + b(1) * C_.row(F_(f, 1)).transpose() +
         b(2) * C_.row(F_(f, 2)).transpose();
}

Eigen::Vector3d triangle_barycentric(const Eigen::Vector3d& p, const Eigen::Vector3d& a,
                                     const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
  // Solves p - a = v * e1 + w * e2 by least squares, so an offset from the plane drops out. With a
  // = (0,0,0), b = (2,0,0), c = (0,2,0) and p = (0.5,1,0), det is 16, v = 4/16 = 0.25 and w = 8/16
  // = 0.5, which gives (0.25, 0.25, 0.5).
  const Eigen::Vector3d e1 = b - a, e2 = c - a, d = p - a;
  const double d11 = e1.dot(e1), d12 = e1.dot(e2), d22 = e2.dot(e2);
  const double det = d11 * d22 - d12 * d12;
  // Measured against the squared side lengths, so the test does not depend on the mesh's units.
  // The negated form sends NaN here as well.
  if (!(det > 1e-30 * (d11 * d22 + 1e-300))) return Eigen::Vector3d(1, 0, 0);
  double v = (d22 * d.dot(e1) - d12 * d.dot(e2)) / det;
  double w = (d11 * d.dot(e2) - d12 * d.dot(e1)) / det;
  // The nearest point lies on the triangle already; clamping only absorbs rounding.
  v = std::clamp(v, 0.0, 1.0);
  // The bound uses the clamped v, which keeps the three weights from going negative and their sum
  // at 1.
  w = std::clamp(w, 0.0, 1.0 - v);
  return Eigen::Vector3d(1.0 - v - w, v, w);
}

}  // namespace velunor
