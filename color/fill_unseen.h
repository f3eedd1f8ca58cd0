#pragma once
// Colours for the vertices no view saw, spread over the mesh from the ones some view saw.

#include <Eigen/Core>

#include "camera/vertex_flags.h"

namespace velunor {

struct FillResult {
  Eigen::MatrixXd C;           // n x channels: the input colours, unseen vertices filled
  long filled = 0;             // unseen vertices given a colour
  long unreachable = 0;        // unseen vertices of components with no seen vertex: kept as given
  long unreachable_parts = 0;  // how many such connected components
};

// Harmonic fill on the mesh's edge graph: every unseen vertex takes the weighted mean of its
// neighbours' colours, weights the inverse edge lengths, with the seen vertices' colours
// fixed; one sparse symmetric positive definite solve for all channels. C is n x k (any
// channel order), V n x 3, F m x 3 with 0-based indices, seen n flags. A connected component
// without a seen vertex has nothing to spread and keeps its colours. Faces with an index out
// of range are ignored.
FillResult fill_unseen_colors(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                              const Eigen::MatrixXd& C, const VertexFlags& seen);

}  // namespace velunor
