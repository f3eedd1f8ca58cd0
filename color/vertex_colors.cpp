#include "color/vertex_colors.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "camera/poses.h"
#include "camera/projection.h"
#include "camera/vertex_flags.h"
#include "image/sample_bilinear.h"
#include "numeric/parallel.h"

namespace velunor {

void estimate_vertex_colors(const Eigen::MatrixXd& V, const Eigen::Matrix3Xd& N, const Poses& poses,
                            const Intrinsics& intrinsic_params, const std::vector<View>& views,
                            const std::vector<VertexFlags>& visible_vertices_of_poses,
                            Eigen::MatrixXd& C) {
  // Views that lack an image or flags cannot see anything.
  const std::size_t n_views =
      std::min({poses.size(), views.size(), visible_vertices_of_poses.size()});
  const Eigen::Index n = V.rows();
  if (C.rows() != n || C.cols() != 3) C.resize(n, 3);

  // Every vertex is independent: each thread keeps its own list of (view, weight) pairs.
#pragma omp parallel if (n >= kParallelMinVertices)
  {
    std::vector<std::pair<int, double>> visible_images;
    visible_images.reserve(n_views);
#pragma omp for schedule(static)
    for (Eigen::Index k = 0; k < n; ++k) {
      const std::size_t uk = static_cast<std::size_t>(k);
      visible_images.clear();
      for (std::size_t j = 0; j < n_views; ++j) {
        const VertexFlags& flags = visible_vertices_of_poses[j];
        if (uk < flags.size() && flags[uk])
          visible_images.emplace_back(static_cast<int>(j),
                                      k < N.cols() ? view_weight(poses[j], N, k) : 0.0);
      }
      // Ascending weight; equal weights keep view order so that the sum is reproducible.
      std::sort(visible_images.begin(), visible_images.end(),
                [](const std::pair<int, double>& a, const std::pair<int, double>& b) {
                  // A weight that is not a number goes last, keeping the order strict.
                  const bool a_nan = std::isnan(a.second), b_nan = std::isnan(b.second);
                  if (a_nan != b_nan) return b_nan;
                  if (!a_nan && a.second < b.second) return true;
                  if (!a_nan && b.second < a.second) return false;
                  return a.first < b.first;
                });
      const int count = static_cast<int>(visible_images.size());
      if (count == 0) {
        C(k, 0) = 0.0;
        C(k, 1) = 0.0;
        C(k, 2) = 0.0;
        continue;
      }
      const Eigen::Vector3d p = V.row(k).transpose();
      Eigen::Vector3d color = Eigen::Vector3d::Zero();
      for (const std::pair<int, double>& seen : visible_images) {
        const Eigen::Vector2d w = project_to_pixel(poses[seen.first], p, intrinsic_params);
        color += sample_bilinear(views[seen.first].image, w(0), w(1));
      }
      color /= static_cast<double>(count);
      C(k, 0) = color(0);
      C(k, 1) = color(1);
      C(k, 2) = color(2);
    }
  }
}

}  // namespace velunor
