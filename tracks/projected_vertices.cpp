/*
 * Buckets projected vertices into a uniform grid so that a nearest-vertex query looks only at
 * cells near the pixel. The constructor sorts column indices by bucket into one array with
 * per-bucket offsets; nearest scans the block of cells that the radius can reach. Returned indices
 * refer to the columns given to the constructor.
 */
#include "tracks/projected_vertices.h"

#include <algorithm>
#include <cmath>

namespace velunor {

ProjectedVertices::ProjectedVertices(const Eigen::Matrix2Xd& pixels, const Eigen::Matrix3Xd& points,
                                     double cell)
    : pixels_(pixels), points_(points), cell_(cell) {
  const int k = static_cast<int>(pixels_.cols());
  if (k == 0) return;
  origin_ = pixels_.rowwise().minCoeff();
  const Eigen::Vector2d extent = pixels_.rowwise().maxCoeff() - origin_;
  // The added cell holds the far edge: an extent of 20 with cells of 8 gives 2 + 1 columns.
  cols_ = static_cast<int>(extent(0) / cell_) + 1;
  rows_ = static_cast<int>(extent(1) / cell_) + 1;
  std::vector<int> bucket(static_cast<std::size_t>(k));
  start_.assign(static_cast<std::size_t>(cols_) * rows_ + 1, 0);
  for (int j = 0; j < k; ++j) {
    const int c = static_cast<int>((pixels_(0, j) - origin_(0)) / cell_);
    const int r = static_cast<int>((pixels_(1, j) - origin_(1)) / cell_);
    bucket[j] = r * cols_ + c;
    // Counts go one slot late, so that the running sum turns them into starts: counts 2, 0, 1
    // become 0, 2, 2, 3.
    ++start_[bucket[j] + 1];
  }
  for (std::size_t b = 1; b < start_.size(); ++b) start_[b] += start_[b - 1];
  order_.resize(static_cast<std::size_t>(k));
  std::vector<int> fill(start_.begin(), start_.end() - 1);
  for (int j = 0; j < k; ++j) order_[fill[bucket[j]]++] = j;
}

int ProjectedVertices::nearest(const Eigen::Vector2d& pixel, double radius) const {
  if (pixels_.cols() == 0 || !pixel.allFinite()) return -1;
  const Eigen::Vector2d q = (pixel - origin_) / cell_;
  const int reach = static_cast<int>(std::ceil(radius / cell_));
  // A pixel just outside the grid falls in cell -1; the loops clip the range to existing cells.
  const int c0 = static_cast<int>(std::floor(q(0))), r0 = static_cast<int>(std::floor(q(1)));
  int best = -1;
  double best_d2 = radius * radius;
  for (int r = std::max(0, r0 - reach); r <= std::min(rows_ - 1, r0 + reach); ++r)
    for (int c = std::max(0, c0 - reach); c <= std::min(cols_ - 1, c0 + reach); ++c) {
      const int b = r * cols_ + c;
      for (int e = start_[b]; e < start_[b + 1]; ++e) {
        const int j = order_[e];
        const double d2 = (pixels_.col(j) - pixel).squaredNorm();
        // Ties go to the lower column, so the answer does not depend on the bucket order.
        if (d2 < best_d2 || (d2 == best_d2 && best >= 0 && j < best)) {
          best_d2 = d2;
          best = j;
        }
      }
    }
  return best;
}

}  // namespace velunor
