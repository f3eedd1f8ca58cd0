#pragma once
// Whether a structure-from-motion model's points lie on the mesh: the check that the mesh is
// in the model's frame and units before its photographs are projected onto it.
//
// A real mesh is often partial (ground, trees and sky go on beyond its borders), so many of the
// model's points are legitimately far from it: the verdict rests on the share of points near
// the surface, with the median distance for the message.

#include <Eigen/Core>
#include <string>

#include "geometry/surface_distance.h"

namespace velunor {

enum class Placement { ok, borderline, misplaced };

// A point counts as near the surface within this share of the mesh's size.
inline constexpr double kNearShareOfSize = 0.0025;
// Shares of the points near the surface: from kPlacedShare up the mesh is in place; below
// kMisplacedShare it is not; in between the verdict is borderline.
inline constexpr double kPlacedShare = 0.5;
inline constexpr double kMisplacedShare = 0.25;

struct PlacementCheck {
  long points = 0;            // finite points checked
  double mesh_size = 0;       // the mesh's bounding-box diagonal, mesh units
  double tolerance = 0;       // kNearShareOfSize of mesh_size
  double median_distance = 0; // of the points to the surface, mesh units
  double near_share = 0;      // of the points within `tolerance`, 0..1
  Placement verdict = Placement::ok;
};

// The diagonal of the bounding box of V (n x 3); 0 without vertices.
double mesh_size(const Eigen::MatrixXd& V);

// Checks `points` (3 x k, the mesh's frame) against `surface`, a mesh of size `size` (see
// mesh_size). Non-finite points are left out; without any point, or without a surface, the
// verdict is ok with no figures (nothing to judge by).
PlacementCheck check_mesh_placement(const SurfaceDistance& surface, double size,
                                    const Eigen::Matrix3Xd& points);

const char* placement_name(Placement p);

// The check's figures in a sentence: "median distance 0.012 (0.8 % of the mesh's size 1.5),
// 73 % of 7378 points within 0.015 of the surface".
std::string placement_figures(const PlacementCheck& c);

}  // namespace velunor
