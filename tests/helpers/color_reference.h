#pragma once
// The colour estimation in its first form: each view's weights stored for every vertex, then
// each vertex's mean formed in double, its samples added in ascending weight order. The run's
// exact sums are checked against it.

#include <Eigen/Core>
#include <vector>

#include "camera/intrinsics.h"
#include "camera/poses.h"
#include "camera/vertex_flags.h"
#include "numeric/parallel.h"
#include "io/view.h"

namespace velunor::test {

// The viewing weight of vertex `col` in the view of `cam_from_mesh`: the normal's Z in the
// camera frame, the third component of R * N.col(col).
inline double view_weight(const Eigen::Matrix4d& cam_from_mesh, const Eigen::Matrix3Xd& N,
                          Eigen::Index col) {
  return cam_from_mesh(2, 0) * N(0, col) + cam_from_mesh(2, 1) * N(1, col) +
         cam_from_mesh(2, 2) * N(2, col);
}

// weights[i] = view_weight(cam_from_mesh, N, i) for every vertex the view sees (and N holds),
// else 0. `weights` is resized to visible.size(); N is 3 x n unit normals.
void compute_view_weights(const Eigen::Matrix4d& cam_from_mesh, const Eigen::Matrix3Xd& N,
                          const VertexFlags& visible, std::vector<double>& weights);

// Every row of C (n x 3) becomes the mean of the samples of the views that see the vertex,
// added in ascending order of angles_of_visible_vertices_of_poses[view][vertex] (0 beyond a
// short table, not-a-number last, equal weights in view order); (0, 0, 0) when none sees it.
// Views beyond any of the lists see nothing.
void estimate_vertex_colors(
    const Eigen::MatrixXd& V, const Poses& poses, const Intrinsics& intrinsic_params,
    const std::vector<View>& views, const std::vector<VertexFlags>& visible_vertices_of_poses,
    const std::vector<std::vector<double>>& angles_of_visible_vertices_of_poses,
    Eigen::MatrixXd& C);

}  // namespace velunor::test
