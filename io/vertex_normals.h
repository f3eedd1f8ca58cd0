#pragma once

#include <Eigen/Core>

namespace velunor {

// Area-weighted unit vertex normals, n x 3: the face normals weighted by face area,
// summed per vertex and normalised. A vertex with no face of non-zero area gets (0, 0, 0).
Eigen::MatrixXd per_vertex_normals(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F);

}  // namespace velunor
