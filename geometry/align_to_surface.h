#pragma once
// The similarity that puts a model's points on a mesh: robust point-to-plane ICP from a few
// coarse starts, for a mesh that is not in its model's frame or units.

#include <Eigen/Core>

#include "geometry/similarity.h"
#include "geometry/surface_distance.h"

namespace velunor {

struct SurfaceAlignment {
  Similarity3d mesh_from_points;  // maps the points' frame onto the mesh's
  double near_share = 0;  // of the points within kNearShareOfSize of the size, after it
  int iterations = 0;     // of the kept start's refinement
  bool converged = false; // the last step was below the size's 1e-9
};

// Fits s, R, t so that s R p + t lies on `surface` for as many columns p of `points` (3 x k)
// as can: from the identity and from the points' centre moved onto the mesh's centre
// (`centre`, mesh frame) at a few scales (the size ratio, powers of ten), each refined a
// little, the start with the most points near the surface refined to convergence (a fit whose
// scale halves or doubles is dropped: it is shrinking the points onto one spot). Each step
// linearises s, R, t about the mesh's centre and weighs the point-to-plane residuals by
// Tukey's biweight, whose width shrinks with the residuals from a tenth of the mesh's size
// (`size`) to a thousandth; points farther away (beyond the mesh's borders) weigh nothing.
SurfaceAlignment align_to_surface(const SurfaceDistance& surface, const Eigen::Vector3d& centre,
                                  double size, const Eigen::Matrix3Xd& points);

}  // namespace velunor
