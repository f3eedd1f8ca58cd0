#pragma once
// Which triangles share an edge.

#include <Eigen/Core>
#include <vector>

namespace velunor {

// Per face (row of F, m x 3) the faces that share one of its edges, ascending. An edge shared by
// more than two faces (a non-manifold mesh) links all of them.
std::vector<std::vector<int>> face_neighbours(const Eigen::MatrixXi& F);

}  // namespace velunor
