#pragma once
// Tie points of a generated COLMAP project: mesh vertices the true cameras see, observed
// where the lens puts them with a matcher's noise and a few gross mismatches, as a
// structure-from-motion model holds them.

#include <Eigen/Core>
#include <vector>

#include "camera/camera_model.h"
#include "camera/poses.h"
#include "camera/vertex_flags.h"
#include "io/colmap_reader.h"

namespace velunor {

// How observations stray from the true projection, pixels.
inline constexpr double kTieNoiseSigma = 0.3;     // Gaussian, per coordinate
inline constexpr double kTieOutlierShare = 0.01;  // observations replaced by a mismatch
inline constexpr double kTieOutlierMin = 10.0, kTieOutlierMax = 50.0;  // its offset's length

struct SceneTiePoints {
  // Ids from 1; positions in the project's world; tracks name image view + 1, 2D point index.
  std::vector<ColmapPoint3D> points;
  std::vector<std::vector<ColmapPoint2D>> views;  // per view, in view order
};

// Up to `count` vertices seen by at least two views (seen[i], per view), drawn from `seed`
// over the whole mesh; each observed in every view that sees it. V (n x 3) is the mesh frame
// of `truth` (per view cam_from_mesh), V_world (n x 3) the same vertices in the project's
// world, C (n x 3) their colours in 0..1 (RGB); `cameras` is each view's lens camera. Pixels
// in COLMAP's convention; ERROR is the mean distance of the point's observations from its
// true projections.
SceneTiePoints scene_tie_points(const Eigen::MatrixXd& V, const Eigen::MatrixXd& V_world,
                                const Eigen::MatrixXd& C, const Poses& truth,
                                const std::vector<Camera>& cameras,
                                const std::vector<VertexFlags>& seen, int count, unsigned seed);

}  // namespace velunor
