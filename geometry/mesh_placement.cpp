/*
 * Measures how far a set of points lies from a mesh surface and grades the fit. The check drops
 * non-finite points, queries the surface for the rest, and derives a share within tolerance and a
 * median from the same distances. The share alone picks the verdict; the median goes into the
 * sentence that placement_figures writes.
 */
#include "geometry/mesh_placement.h"

#include <cstdio>
#include <vector>

#include "numeric/median.h"

namespace velunor {

double mesh_size(const Eigen::MatrixXd& V) {
  // An empty matrix has no largest or smallest coefficient to take.
  if (V.rows() == 0) return 0;
  return (V.colwise().maxCoeff() - V.colwise().minCoeff()).norm();
}

PlacementCheck check_mesh_placement(const SurfaceDistance& surface, double size,
                                    const Eigen::Matrix3Xd& points) {
  PlacementCheck c;
  c.mesh_size = size;
  c.tolerance = kNearShareOfSize * size;
  std::vector<Eigen::Index> finite;
  for (Eigen::Index k = 0; k < points.cols(); ++k)
    if (points.col(k).allFinite()) finite.push_back(k);
  // The size and tolerance are already set here, while points stays 0, which tells this ok from a
  // measured one.
  if (finite.empty() || surface.empty()) return c;
  Eigen::Matrix3Xd kept(3, finite.size());
  for (std::size_t k = 0; k < finite.size(); ++k) kept.col(k) = points.col(finite[k]);
  const Eigen::VectorXd d = surface.distances(kept);
  c.points = static_cast<long>(d.size());
  c.near_share = static_cast<double>((d.array() <= c.tolerance).count()) / d.size();
  std::vector<double> sorted(d.data(), d.data() + d.size());
  c.median_distance = median_in_place(sorted);
  // Shares of 0.5, 0.3 and 0.2 give ok, borderline and misplaced; both limits belong to the better
  // grade.
  c.verdict = c.near_share >= kPlacedShare      ? Placement::ok
              : c.near_share >= kMisplacedShare ? Placement::borderline
                                                : Placement::misplaced;
  return c;
}

const char* placement_name(Placement p) {
  switch (p) {
    case Placement::ok: return "ok";
    case Placement::borderline: return "borderline";
    case Placement::misplaced: return "misplaced";
  }
  return "unknown";
}

std::string placement_figures(const PlacementCheck& c) {
  char text[256];
  const double percent = c.mesh_size > 0 ? 100 * c.median_distance / c.mesh_size : 0;
  std::snprintf(text, sizeof text,
                "median distance %.4g (%.2g %% of the mesh's size %.4g), %.0f %% of %ld points "
                "within %.3g of the surface",
                c.median_distance, percent, c.mesh_size, 100 * c.near_share, c.points,
                c.tolerance);
  return text;
}

}  // namespace velunor
