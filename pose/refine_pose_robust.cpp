#include "pose/refine_pose_robust.h"

#include <Eigen/Cholesky>
#include <cmath>
#include <cstdio>

#include "pose/refine_log.h"
#include "pose/robust_residual.h"
#include "pose/se3.h"

namespace velunor {
namespace {

double mean_length(const RobustTerms& t) {
  return t.measured > 0 ? t.length_sum / t.measured : 0.0;
}

}  // namespace

void refine_pose_at_level(const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors,
                          const PyramidLevel& level, const RobustRefineOptions& options,
                          Eigen::Matrix4d& pose, int& step_index, std::string& log,
                          RefineSummary& summary, const TieAnchor& anchor) {
  std::vector<double> lengths;
  double lambda = options.initial_damping;
  bool measured_end = false;
  summary.visible = static_cast<int>(points.cols());
  Rigid3d cam_from_mesh(pose);
  // The residual lengths of the pose about to be linearised: measured once at the start, then
  // kept from the evaluation that accepted the step.
  residual_lengths(points, colors, level, cam_from_mesh, lengths);
  std::vector<double> trial_lengths;
  for (int it = 0; it < options.max_iterations; ++it) {
    if (lengths.size() < 3) {
      summary.stop = RefineStop::singular_step;
      break;
    }
    const RobustKernel kernel = kernel_from_lengths(options.loss, lengths, options.kernel_factor,
                                                    options.kernel_floor);
    RobustTerms terms = robust_terms(points, colors, level, cam_from_mesh, kernel, true);
    // The tie points' terms join the photometric ones under a kernel and a scale fixed for
    // this linearisation, so that a trial compares like with like.
    RobustKernel ties_kernel;
    double ties_scale = 0.0;
    if (anchor.active()) {
      const TieTerms ties =
          anchor_terms(anchor, cam_from_mesh.matrix(), terms.H, ties_kernel, ties_scale);
      terms.H += ties.H;
      terms.g += ties.g;
      terms.cost += ties.cost;
    }
    if (summary.iterations == 0) summary.error_start = mean_length(terms);
    ++summary.iterations;
    summary.error_end = mean_length(terms);
    measured_end = true;

    const Vector6d diagonal = terms.H.diagonal();
    bool accepted = false, give_up = false;
    Vector6d x = Vector6d::Zero();
    RobustTerms trial;
    int rejections = 0;
    while (!accepted) {
      Matrix6d A = terms.H;
      A.diagonal() += lambda * diagonal;
      const Eigen::LDLT<Matrix6d> ldlt(A);
      x = ldlt.solve(terms.g);
      if (ldlt.info() != Eigen::Success || !x.allFinite() || diagonal.minCoeff() <= 0.0) {
        summary.stop = RefineStop::singular_step;
        give_up = true;
        break;
      }
      // The decrease the linear model promises; a step that promises next to nothing is not
      // worth a look, the refinement has converged.
      const double predicted = x.dot(terms.g) - 0.5 * x.dot(terms.H * x);
      if (predicted < options.min_relative_decrease * terms.cost) {
        summary.stop = RefineStop::error_change;
        give_up = true;
        break;
      }
      const Rigid3d candidate = se3_exp(x) * cam_from_mesh;
      trial = robust_terms(points, colors, level, candidate, kernel, false, &trial_lengths);
      if (ties_scale > 0.0)
        trial.cost += ties_scale * tie_terms(*anchor.ties, anchor.camera, candidate.matrix(),
                                             ties_kernel, false)
                                       .cost;
      if (trial.cost < terms.cost) {
        lengths.swap(trial_lengths);
        accepted = true;
        append_line(log, "%d %f\n", step_index++, mean_length(terms));
        cam_from_mesh = candidate;
        ++summary.accepted_steps;
        lambda = std::max(lambda / 3.0, 1e-9);
        measured_end = false;
      } else {
        append_line(log, "aita:= %f\n", lambda);
        lambda *= 4.0;
        if (lambda > options.max_damping || ++rejections >= options.max_rejections) {
          summary.stop = RefineStop::rejection_limit;
          give_up = true;
          break;
        }
      }
    }
    if (give_up) break;
    if (terms.cost - trial.cost < options.min_relative_decrease * terms.cost) {
      summary.stop = RefineStop::error_change;
      break;
    }
    if (x.norm() < options.min_step) {
      summary.stop = RefineStop::small_step;
      break;
    }
    if (it + 1 == options.max_iterations) summary.stop = RefineStop::iteration_limit;
  }
  if (!measured_end) {
    // The last accepted step moved the pose: its evaluation measured where it ended.
    double sum = 0;
    for (double e : lengths) sum += e;
    summary.error_end = lengths.empty() ? 0.0 : sum / lengths.size();
  }
  pose = cam_from_mesh.matrix();
}

}  // namespace velunor
