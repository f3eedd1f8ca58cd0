#pragma once
// The colour estimation in its table form: each view's weights stored for every vertex, then
// the colours formed from the table, one vertex after the other. The run forms the weights
// on the fly; its colours are checked against this form.

#include <Eigen/Core>
#include <vector>

#include "color/vertex_colors.h"

namespace velunor::test {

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
