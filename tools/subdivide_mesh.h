#pragma once
// Midpoint subdivision of a triangle mesh: the same flat surface, finer triangles.

#include <Eigen/Core>

namespace velunor {

// Splits every triangle of (V, F) into four at its edge midpoints, `levels` times. V is n x 3,
// F is m x 3 (0-based); V_fine keeps V's rows first, in order, then the midpoints (one per
// edge, shared by its two faces); F_fine holds 4^levels triangles per face of F, face f's
// first, in the orientation of f. The positions lie on the original triangles, so the
// geometry is unchanged. levels = 0 copies the mesh.
void subdivide_midpoints(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int levels,
                         Eigen::MatrixXd& V_fine, Eigen::MatrixXi& F_fine);

}  // namespace velunor
