#include "view/viewer_normals.h"

#include "io/vertex_normals.h"

namespace velunor {

Eigen::MatrixXf shading_normals(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  // The same normals the run computes, in the single precision the GL buffers take.
  return per_vertex_normals(V, F).cast<float>();
}

}  // namespace velunor
