#pragma once
// Meshes with character and points on them, for the tests of distances and alignment.

#include <Eigen/Core>

#include "geometry/similarity.h"

namespace velunor::test {

// A closed blob: a sphere of radius about 1 about the origin, pushed out and in by lobes and
// bumps of no symmetry, so that its surface pins down every scale, turn and shift.
// `rings` x `segments` grid, poles included; V n x 3, F m x 3 (outward winding).
void bumpy_blob(int rings, int segments, Eigen::MatrixXd& V, Eigen::MatrixXi& F);

// `count` points drawn uniformly over the faces' area, by a fixed seed (3 x count).
Eigen::Matrix3Xd points_on_mesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int count,
                                unsigned seed = 7);

// `count` points spread uniformly in the box of half-side `half` about `centre`, by a fixed
// seed (3 x count): what a model holds beyond a partial mesh.
Eigen::Matrix3Xd points_in_box(const Eigen::Vector3d& centre, double half, int count,
                               unsigned seed = 11);

// V (n x 3) with every row mapped by S.
Eigen::MatrixXd moved(const Eigen::MatrixXd& V, const Similarity3d& S);

}  // namespace velunor::test
