#pragma once
// A bundle adjustment of the views' poses and the tracks' points on the reprojection error,
// each pose held by a prior to where it started: the photometric fit placed the set, the
// tracks correct the views against each other.
//
// Cost: sum over observations of huber(|pi(K_v, exp(xi_v) T_v X_p) - x|) (pixels) plus, per
// view, 1/2 xi_v^T P_v xi_v, xi_v = log(T_v T_v0^-1) its twist from the start (translation,
// then rotation, applied on the left as the refinements apply theirs). The tracks alone are
// blind to a similarity of the whole set; the priors fix it.

#include <Eigen/Core>
#include <vector>

#include "camera/intrinsics.h"
#include "pose/residual.h"

namespace velunor {

struct BundleObservation {
  int view = 0;
  int point = 0;                                   // column of the points
  Eigen::Vector2d pixel = Eigen::Vector2d::Zero();  // pixel centres at integers
};

struct BundleOptions {
  int iterations = 10;    // Levenberg-Marquardt iterations at most
  double huber_px = 2.0;  // Huber threshold, pixels
};

struct BundleSummary {
  double cost_start = 0, cost_end = 0;
  int accepted = 0;  // updates that lowered the cost
};

// The prior information of a view (6 x 6) whose observations' reprojection curvature
// (J^T J over its observations, twist as above) is `H`: `share` times its diagonal, so that
// a view that disagrees with the others moves about 1 / (1 + share) of the way to them.
Matrix6d pose_prior(const Matrix6d& H, double share);

// The reprojection curvature of each view's observations at `poses` and `points` (6 x 6 per
// view; zero for a view without observations in front of it).
std::vector<Matrix6d> reprojection_curvature(const std::vector<Eigen::Matrix4d>& poses,
                                             const std::vector<Intrinsics>& K,
                                             const Eigen::Matrix3Xd& points,
                                             const std::vector<BundleObservation>& observations);

// Adjusts `poses` (cam_from_mesh per view) and `points` (3 x m) in place. An observation
// whose point lies behind its camera counts at the Huber ceiling of 100 pixels and gives no
// gradient.
BundleSummary adjust_bundle(std::vector<Eigen::Matrix4d>& poses, const std::vector<Intrinsics>& K,
                            Eigen::Matrix3Xd& points,
                            const std::vector<BundleObservation>& observations,
                            const std::vector<Matrix6d>& priors, const BundleOptions& options);

}  // namespace velunor
