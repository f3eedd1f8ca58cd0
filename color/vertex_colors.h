#pragma once
// Viewing weights and per-vertex colour estimation.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <vector>

#include "camera/intrinsics.h"
#include "io/types.h"
#include "io/view.h"

namespace velunor {

// The viewing weight of vertex `col` in the view of `pose`: the third component of R * N.col(col)
// (R = top-left 3 x 3 of `pose`), the normal's Z in the camera frame.
inline double view_weight(const Eigen::Matrix4d& pose, const Eigen::Matrix3Xd& N,
                          Eigen::Index col) {
  return pose(2, 0) * N(0, col) + pose(2, 1) * N(1, col) + pose(2, 2) * N(2, col);
}

// weights[i] = third component of R * N.col(i) (R = top-left 3 x 3 of `pose`) for every
// vertex the view sees, else 0. `weights` keeps its size (n); N is 3 x n unit normals.
void compute_view_weights(const Eigen::Matrix4d& pose, const Eigen::Matrix3Xd& N,
                          const VertexFlags& visible, std::vector<double>& weights);

// Prints "Optimizing C...\n", then sets every row of C (n x 3, blue-green-red, 0..1) to the
// unweighted mean of the bilinear samples of the views' float images at the vertex's
// projection (poses: mesh to camera) in every view that sees it, added in ascending weight
// order; (0, 0, 0) for an unseen vertex.
void estimate_vertex_colors(
    const Eigen::MatrixXd& V, const Poses& poses, const Intrinsics& intrinsic_params,
    const std::vector<View>& views, const std::vector<VertexFlags>& visible_vertices_of_poses,
    const std::vector<std::vector<double>>& angles_of_visible_vertices_of_poses,
    Eigen::MatrixXd& C);

// The same, with each view's weights formed on the fly from its pose and the 3 x n normals N
// (view_weight, as compute_view_weights forms them; 0 for a vertex beyond N) instead of read
// from a stored n-per-view table: identical colours without the table's memory.
void estimate_vertex_colors(const Eigen::MatrixXd& V, const Eigen::Matrix3Xd& N, const Poses& poses,
                            const Intrinsics& intrinsic_params, const std::vector<View>& views,
                            const std::vector<VertexFlags>& visible_vertices_of_poses,
                            Eigen::MatrixXd& C);

}  // namespace velunor
