#pragma once
// The reprojection terms of one view's tie points, added to its photometric terms so that
// fixed 3D points of a structure-from-motion model anchor the pose.
//
// For a tie point X (mesh frame) that the photograph shows at pixel x:
//   e(xi) = s * (pi(K, exp(xi) * cam_from_mesh * X) - x),
// in pixels of a pyramid level that scales full-size pixels by s (per axis), the increment
// applied on the left (camera frame) as the photometric terms take it. At xi = 0
//   de/dxi = s * Ju_g * [I | -[Y]x],  Y = cam_from_mesh * X,
// the same twist order (translation, then rotation) as both refinements use. The loss is a
// robust kernel of |e|.

#include <Eigen/Core>
#include <vector>

#include "camera/intrinsics.h"
#include "numeric/robust_loss.h"
#include "pose/residual.h"

namespace velunor {

// One view's tie points as a refinement uses them.
struct ViewTies {
  Eigen::Matrix3Xd points;  // 3 x k, the refinement's frame
  Eigen::Matrix2Xd pixels;  // 2 x k, where the full-size photograph shows them (u, v)
  int size() const { return static_cast<int>(points.cols()); }
};

// The view's camera at a level: its full-size intrinsics and the level's scale per axis.
struct TieCamera {
  Intrinsics K;  // full-size
  double sx = 1.0, sy = 1.0;
};

struct TieTerms {
  Matrix6d H = Matrix6d::Zero();  // sum of w J^T J
  Vector6d g = Vector6d::Zero();  // -sum of w J^T e
  double cost = 0;                // sum of rho(|e|); a point behind the camera at the ceiling
  int measured = 0;               // points in front of the camera
};

// |e| of the points in front of the camera, in point order.
void tie_residual_lengths(const ViewTies& ties, const TieCamera& camera,
                          const Eigen::Matrix4d& cam_from_mesh, std::vector<double>& lengths);

// The robust cost at `cam_from_mesh` under `kernel`, with the normal equations when
// `with_jacobian`.
TieTerms tie_terms(const ViewTies& ties, const TieCamera& camera,
                   const Eigen::Matrix4d& cam_from_mesh, const RobustKernel& kernel,
                   bool with_jacobian);

// The kernel of the tie terms for these lengths (reordered): Huber, so that points far off
// keep pulling a far-off pose in, with its threshold three times the median length and at
// least one pixel of the level, so that the few wrong matches of a model pull no harder than
// a pixel's worth.
RobustKernel tie_kernel(std::vector<double>& lengths);

// The factor the tie terms are multiplied by so that, at `weight` 1, they hold the pose as
// firmly as the photometric terms do: weight * trace(H_photometric) / trace(H_ties); 0 when
// the ties give no curvature.
double tie_scale(double weight, const Matrix6d& photometric_H, const Matrix6d& tie_H);

// Fewest tie points a view needs for them to anchor it; with fewer, the view is refined on
// its photograph alone.
inline constexpr int kMinViewTies = 6;

// Tie points that anchor one view's refinement: the points, their camera at the level worked
// on, and the weight of their terms (tie_scale). Inactive without points or with weight 0.
struct TieAnchor {
  const ViewTies* ties = nullptr;
  TieCamera camera;
  double weight = 0.0;
  bool active() const { return ties != nullptr && weight > 0.0 && ties->size() >= kMinViewTies; }
};

// The anchor's terms at `cam_from_mesh`, linearised, under a kernel fitted to their lengths
// there (returned in `kernel`) and scaled by tie_scale against `photometric_H`; `scale`
// receives that factor. Zero terms when the anchor is inactive.
TieTerms anchor_terms(const TieAnchor& anchor, const Eigen::Matrix4d& cam_from_mesh,
                      const Matrix6d& photometric_H, RobustKernel& kernel, double& scale);

}  // namespace velunor
