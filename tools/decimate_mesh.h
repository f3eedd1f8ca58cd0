#pragma once
// Simplification of a scanned mesh to a coarse one of about a given face count.

#include <Eigen/Core>
#include <string>

namespace velunor {

// Collapses edges of (V, F) (n x 3, m x 3, 0-based) until about `target_faces` triangles are
// left (CGAL's edge-collapse simplification, Lindstrom-Turk cost and placement, which keeps
// the new vertices close to the surface). Near-duplicate and non-manifold input is repaired
// first. Outputs V_coarse, F_coarse; false with `error` when the mesh cannot be made into a
// surface or nothing is left.
bool decimate_mesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int target_faces,
                   Eigen::MatrixXd& V_coarse, Eigen::MatrixXi& F_coarse, std::string& error);

}  // namespace velunor
