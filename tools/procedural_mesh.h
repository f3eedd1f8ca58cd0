#pragma once
// Procedural test objects: a lumpy closed blob and a colourful surface pattern.

#include <Eigen/Core>

namespace velunor {

// A closed, asymmetric blob of about `vertex_count` vertices (at least 34): a UV sphere
// displaced radially by a few broad lobes and smaller bumps chosen from `seed`, centred at
// the origin with its largest bounding-box side `size` (mesh units). V is n x 3, F is m x 3
// with outward (counter-clockwise seen from outside) triangles.
void make_blob_mesh(int vertex_count, unsigned seed, double size, Eigen::MatrixXd& V,
                    Eigen::MatrixXi& F);

// Centres V (n x 3) on its bounding-box centre and scales it so that the largest side of the
// box is `size`. A mesh of zero extent is only centred.
void normalize_mesh(Eigen::MatrixXd& V, double size);

// True colours of the vertices, n x 3 RGB in 0..1: smooth colour waves a few centimetres
// across with a sharp checker of 4 cm cells, as a function of position in metres.
Eigen::MatrixXd pattern_colors(const Eigen::MatrixXd& V);

}  // namespace velunor
