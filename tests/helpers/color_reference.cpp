/*
 * Gives a plain double-precision reference for vertex colours. The weights from
 * compute_view_weights serve estimate_vertex_colors only as sort keys: they fix the order in which
 * samples are added, and so the rounding of the sum, but do not scale any sample.
 */
#include "helpers/color_reference.h"

#include <algorithm>
#include <cmath>

#include "camera/projection.h"
#include "image/sample_bilinear.h"

namespace velunor::test {

void compute_view_weights(const Eigen::Matrix4d& cam_from_mesh, const Eigen::Matrix3Xd& N,
                          const VertexFlags& visible, std::vector<double>& weights) {
  weights.assign(visible.size(), 0.0);
  for (std::size_t i = 0; i < visible.size(); ++i) {
    const Eigen::Index col = static_cast<Eigen::Index>(i);
    if (visible[i] && col < N.cols()) weights[i] = view_weight(cam_from_mesh, N, col);
  }
}

void estimate_vertex_colors(
    const Eigen::MatrixXd& V, const Poses& poses, const Intrinsics& intrinsic_params,
    const std::vector<View>& views, const std::vector<VertexFlags>& visible_vertices_of_poses,
    const std::vector<std::vector<double>>& angles_of_visible_vertices_of_poses,
    Eigen::MatrixXd& C) {
  // The per-view lists may differ in length; the shortest bounds j, so every lookup by view stays
  // in range.
  const std::size_t n_views =
      std::min({poses.size(), views.size(), visible_vertices_of_poses.size(),
                angles_of_visible_vertices_of_poses.size()});
  C.resize(V.rows(), 3);
  for (Eigen::Index k = 0; k < V.rows(); ++k) {
    const std::size_t vertex = static_cast<std::size_t>(k);
    struct Seen {
      double weight;
      std::size_t view;
    };
    std::vector<Seen> seen;
    for (std::size_t j = 0; j < n_views; ++j) {
      // The size test comes first, so a short visibility list counts as unseen and is not read
      // past its end.
      if (vertex >= visible_vertices_of_poses[j].size() || !visible_vertices_of_poses[j][vertex])
        continue;
      const std::vector<double>& table = angles_of_visible_vertices_of_poses[j];
      seen.push_back({vertex < table.size() ? table[vertex] : 0.0, j});
    }
    // Stable, so that equal weights stay in view order.
    std::stable_sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) {
      // A plain less-than is false both ways against not-a-number, which would break the ordering
      // the sort requires. These two tests put such weights last and equal to one another: weights
      // 0.9, 0.2, NaN, 0.2 of views 0 to 3 give the order 1, 3, 0, 2.
      if (std::isnan(a.weight)) return false;
      return std::isnan(b.weight) || a.weight < b.weight;
    });
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (const Seen& s : seen) {
      const Eigen::Vector2d w =
          project_to_pixel(poses[s.view], V.row(k).transpose(), intrinsic_params);
      sum += sample_bilinear(views[s.view].image, w(0), w(1));
    }
    // The divisor is the number of views that see the vertex, not the sum of weights; the empty
    // case avoids dividing zero by zero.
    C.row(k) = seen.empty() ? Eigen::RowVector3d::Zero()
                            : Eigen::RowVector3d(sum / static_cast<double>(seen.size()));
  }
}

}  // namespace velunor::test
