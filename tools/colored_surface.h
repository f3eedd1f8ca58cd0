#pragma once
// A triangle mesh with per-vertex colours, asked for the colour of the surface point nearest
// to any point: the truth of a scene whose photographs show finer triangles than its mesh.

#include <Eigen/Core>
#include <memory>

namespace velunor {

class ColoredSurface {
 public:
  // V n x 3 (mesh units), F m x 3 (0-based, at least one triangle), C n x 3 (any colour
  // units). The mesh is copied; building the search tree takes O(m log m).
  ColoredSurface(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& C);
  ~ColoredSurface();
  ColoredSurface(const ColoredSurface&) = delete;
  ColoredSurface& operator=(const ColoredSurface&) = delete;

  // The colour at the surface point nearest to `point`: its triangle's corner colours mixed
  // by its barycentric coordinates, as the rasteriser shows a triangle. `distance` (if not
  // null) gets how far that point is, mesh units.
  Eigen::Vector3d color_near(const Eigen::Vector3d& point, double* distance = nullptr) const;

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
  Eigen::MatrixXd V_, C_;
  Eigen::MatrixXi F_;
};

// Barycentric coordinates of `p` (on or near the plane of triangle a, b, c) in that triangle,
// clamped onto it; a degenerate triangle gives its first corner.
Eigen::Vector3d triangle_barycentric(const Eigen::Vector3d& p, const Eigen::Vector3d& a,
                                     const Eigen::Vector3d& b, const Eigen::Vector3d& c);

}  // namespace velunor
