#pragma once
// A view's visible vertices by where they project, to put a feature's pixel back on the mesh:
// the visible vertex whose projection lies nearest to it.

#include <Eigen/Core>
#include <vector>

namespace velunor {

class ProjectedVertices {
 public:
  // `pixels` (2 x k) where the view shows the vertices (u, v, pixel centres at integers),
  // `points` (3 x k) the vertices, mesh frame. `cell` is the bucket side in pixels.
  ProjectedVertices(const Eigen::Matrix2Xd& pixels, const Eigen::Matrix3Xd& points,
                    double cell = 8.0);

  // The column of the vertex projecting nearest to `pixel` within `radius` pixels; -1 when
  // none does.
  int nearest(const Eigen::Vector2d& pixel, double radius) const;
  const Eigen::Matrix3Xd& points() const { return points_; }

 private:
  Eigen::Matrix2Xd pixels_;
  Eigen::Matrix3Xd points_;
  double cell_;
  Eigen::Vector2d origin_;
  int cols_ = 0, rows_ = 0;
  std::vector<int> start_;  // per bucket, the first of its entries in order_ (CSR layout)
  std::vector<int> order_;
};

}  // namespace velunor
