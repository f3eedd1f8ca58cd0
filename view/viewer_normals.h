#pragma once
// Shading normals for the viewer.

#include <Eigen/Core>

namespace velunor {

// Area-weighted unit vertex normals (n x 3, mesh frame) for lighting: the face normals of F
// weighted by face area, summed per vertex and normalised. A vertex with no face of non-zero
// area gets (0, 0, 0). F must index V (checked by the caller).
Eigen::MatrixXf shading_normals(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F);

}  // namespace velunor
