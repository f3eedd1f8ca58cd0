#pragma once
// Levenberg-Marquardt refinement of one view's pose on the robust photometric cost, at one
// pyramid level, with SE(3) increments.

#include <Eigen/Core>
#include <string>

#include "image/image_pyramid.h"
#include "numeric/robust_loss.h"
#include "pose/refine_summary.h"
#include "pose/tie_residual.h"

namespace velunor {

struct RobustRefineOptions {
  int max_iterations = 20;       // linearisations per level
  RobustLoss loss = RobustLoss::huber;
  double kernel_factor = 4.0;    // kernel threshold = factor * median residual length
  double kernel_floor = 0.02;    // smallest threshold, colour units (0..1)
  double min_relative_decrease = 1e-4;  // stop when an accepted step gains less than this
  double min_step = 1e-7;        // stop on a step below this (radians and mesh units)
  double initial_damping = 1e-3;   // lambda, relative to the normal matrix's diagonal
  double max_damping = 1e6;        // a step needing more is abandoned and the level ends
  int max_rejections = 5;          // rejected steps in a row that end the level
};

// The loss of a pyramid level: far off, at the coarse levels, every residual is large and
// Huber keeps them all pulling; at the finest level Tukey's biweight lets occluders and
// highlights go.
inline RobustLoss loss_for_level(int level) {
  return level > 0 ? RobustLoss::huber : RobustLoss::tukey;
}

// Refines `pose` (mesh to camera, rigid; in place, worked on as a Rigid3d of its blocks and
// written back as [R, t; 0, 1]) on points (3 x k, mesh frame) with target colours (3 x k,
// image channel order, gains applied) against `level`. Each linearisation fixes the kernel's
// scale from the current residuals; the step solves (H + lambda diag(H)) x = g and is applied
// as pose = exp(x) * pose when it lowers the cost, else lambda grows and the step is solved
// again. The level ends when a step promises (by the linear model) or gains less than
// min_relative_decrease of the cost, when it is below min_step, after max_rejections rejected
// steps in a row, or after max_iterations.
// Appends "aita:= %f\n" (the damping of each rejected step) and "%d %f\n" (a running step
// index `step_index`, and the mean residual length over measured points before the step,
// 0..1) to `log`. `summary` gets the iterations, accepted steps (both summed over calls), the
// stop reason, `visible` (points used) and error_end (mean residual length at the pose
// returned); error_start is set when summary.iterations is 0 on entry.
// With an active `anchor`, every linearisation adds the tie points' terms (anchor_terms) to
// the photometric ones, and a step is taken when it lowers the sum; the logged and summed
// errors stay photometric.
void refine_pose_at_level(const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors,
                          const PyramidLevel& level, const RobustRefineOptions& options,
                          Eigen::Matrix4d& pose, int& step_index, std::string& log,
                          RefineSummary& summary, const TieAnchor& anchor = {});

}  // namespace velunor
