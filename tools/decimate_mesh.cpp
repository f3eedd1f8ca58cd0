/*
 * Simplifies a triangle mesh in three stages: the matrices become a loose list of polygons that
 * can be repaired, that list becomes a connected CGAL mesh whose edges are collapsed, and the
 * result is copied back into matrices. The vertices are renumbered on the way, so the output rows
 * do not correspond to rows of the input.
 */
#include "tools/decimate_mesh.h"

#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Count_stop_predicate.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

#include <array>
#include <vector>

namespace velunor {
namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
namespace PMP = CGAL::Polygon_mesh_processing;
namespace SMS = CGAL::Surface_mesh_simplification;

}  // namespace

bool decimate_mesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int target_faces,
                   Eigen::MatrixXd& V_coarse, Eigen::MatrixXi& F_coarse, std::string& error) {
  std::vector<Point> points;
  std::vector<std::array<std::size_t, 3>> faces;
  points.reserve(static_cast<std::size_t>(V.rows()));
  for (Eigen::Index i = 0; i < V.rows(); ++i) points.emplace_back(V(i, 0), V(i, 1), V(i, 2));
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    faces.push_back({static_cast<std::size_t>(F(f, 0)), static_cast<std::size_t>(F(f, 1)),
                     static_cast<std::size_t>(F(f, 2))});
  // Repair and orientation must come before the conversion, which needs faces that agree in
  // direction and edges shared by at most two of them.
  PMP::repair_polygon_soup(points, faces);
  PMP::orient_polygon_soup(points, faces);
  Mesh mesh;
  PMP::polygon_soup_to_polygon_mesh(points, faces, mesh);
  if (mesh.number_of_faces() == 0) {
    error = "generate: the mesh could not be made into a surface to simplify";
    return false;
  }
  // A closed triangle mesh has 3/2 edges per face; the predicate counts edges.
  const std::size_t edges = static_cast<std::size_t>(target_faces) * 3 / 2;
  // For 1000 target faces the limit is 1500 edges. An open mesh ends with fewer faces at the same
  // limit: with 60 border edges, (2 * 1500 - 60) / 3 = 980.
  SMS::Count_stop_predicate<Mesh> stop(edges);
  SMS::edge_collapse(mesh, stop);
  // Collapsing only marks elements as removed. Compacting makes the remaining indices run from 0
  // without gaps; otherwise idx() below could point past the last row of V_coarse.
  mesh.collect_garbage();
  if (mesh.number_of_faces() == 0) {
    error = "generate: simplifying the mesh left no triangle";
    return false;
  }
  // Both failures return before this point, so they leave the output matrices untouched.
  V_coarse.resize(static_cast<Eigen::Index>(mesh.number_of_vertices()), 3);
  for (Mesh::Vertex_index v : mesh.vertices()) {
    const Point& p = mesh.point(v);
    V_coarse.row(static_cast<Eigen::Index>(v.idx())) << p.x(), p.y(), p.z();
  }
  F_coarse.resize(static_cast<Eigen::Index>(mesh.number_of_faces()), 3);
  Eigen::Index row = 0;
  for (Mesh::Face_index f : mesh.faces()) {
    int k = 0;
    for (Mesh::Vertex_index v : CGAL::vertices_around_face(mesh.halfedge(f), mesh))
      if (k < 3) F_coarse(row, k++) = static_cast<int>(v.idx());
    ++row;
  }
  return true;
}

}  // namespace velunor
