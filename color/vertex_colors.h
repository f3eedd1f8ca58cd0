#pragma once
// Viewing weights and per-vertex colour estimation.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <vector>

#include "camera/intrinsics.h"
#include "camera/poses.h"
#include "camera/vertex_flags.h"
#include "io/view.h"

namespace velunor {

// The viewing weight of vertex `col` in the view of `cam_from_mesh`: the third component of
// R * N.col(col) (R = top-left 3 x 3 of `cam_from_mesh`), the normal's Z in the camera frame.
inline double view_weight(const Eigen::Matrix4d& cam_from_mesh, const Eigen::Matrix3Xd& N,
                          Eigen::Index col) {
  return cam_from_mesh(2, 0) * N(0, col) + cam_from_mesh(2, 1) * N(1, col) +
         cam_from_mesh(2, 2) * N(2, col);
}

// Sets every row of C (n x 3, the views' blue-green-red, 0..1) to the unweighted mean of the
// bilinear samples of the views' float images at the vertex's projection (poses: mesh to
// camera) in every view that sees it, added in ascending order of the view's weight for the
// vertex (view_weight with the 3 x n normals N; 0 for a vertex beyond N; a weight that is not
// a number last; equal weights in view order); (0, 0, 0) for an unseen vertex. The weights
// are formed on the fly rather than kept in an n-per-view table.
void estimate_vertex_colors(const Eigen::MatrixXd& V, const Eigen::Matrix3Xd& N, const Poses& poses,
                            const Intrinsics& intrinsic_params, const std::vector<View>& views,
                            const std::vector<VertexFlags>& visible_vertices_of_poses,
                            Eigen::MatrixXd& C);

}  // namespace velunor
