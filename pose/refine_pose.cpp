#include "pose/refine_pose.h"

#include <Eigen/LU>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>

#include "camera/projection.h"
#include "pose/refine_log.h"
#include "pose/residual.h"
#include "pose/view_error.h"

namespace velunor {
namespace {

constexpr double kErrorTolerance = 1e-6;
constexpr double kDampingIncrement = 0.001;
constexpr double kDampingLimit = 1.1;
constexpr int kRejectionLimit = 5;

// A system whose reciprocal condition number (LU estimate, 1-norm) is below this is taken as
// singular: rounding alone can then change the step completely. Rank-deficient normal
// matrices (fewer than three visible vertices, degenerate geometry) land far below it, since
// their smallest pivots are pure rounding noise; a solvable pose problem stays far above it.
constexpr double kSingularRcond = 16 * std::numeric_limits<double>::epsilon();

// x = A^-1 * g with the inverse formed explicitly by LU with partial pivoting. False, and x
// unusable, when A is singular in the sense above or the step is not finite.
bool solve_step(const Matrix6d& A, const Vector6d& g, Vector6d& x) {
  const Eigen::PartialPivLU<Matrix6d> lu(A);
  const double rcond = lu.rcond();
  if (!(rcond >= kSingularRcond)) return false;  // also catches a NaN estimate
  x = lu.inverse() * g;
  return x.allFinite();
}

}  // namespace

bool all_points_inside_image(const Eigen::Matrix3Xd& points, const Eigen::Matrix4d& cam_from_mesh,
                             const Intrinsics& intrinsic_params, int width, int height,
                             int margin) {
  for (Eigen::Index k = 0; k < points.cols(); ++k) {
    if (!projects_inside_image(cam_from_mesh, points.col(k), intrinsic_params, width, height,
                               margin))
      return false;
  }
  return true;
}

void refine_view_pose(const Eigen::MatrixXd& V, const Eigen::MatrixXd& C,
                      const VertexFlags& visible, const GradientImage& view, Eigen::Matrix4d& pose,
                      const ClassicRefineOptions& options, std::string& log,
                      RefineSummary* summary, const TieAnchor& anchor) {
  const Intrinsics& intrinsic_params = options.intrinsics;
  const int iter_max_T = options.max_iterations;
  // The visible set is fixed for the whole refinement: gather it once, contiguous.
  Eigen::Matrix3Xd points, colors;
  gather_visible(V, C, visible, points, colors);
  RefineSummary record;
  record.visible = static_cast<int>(points.cols());
  record.stop = RefineStop::iteration_limit;
  // The error at `pose` when the loop last measured it there; otherwise measured at the end.
  bool end_error_known = false;

  double previous_error = 0.0;
  const double gradient_tolerance = std::pow(1e-6, 1.0 / 3);
  Eigen::Matrix4d last_pose = pose;
  int rejections = 0;
  const int width = view.image.cols;
  const int height = view.image.rows;

  // JtJ = J_r^T J_r and g = -J_r^T r at `pose`, built vertex by vertex, and the view error.
  Matrix6d JtJ;
  Vector6d g;
  double error = 0.0;
  bool have_pass = false;
  // A step's in-image test is asked of the next iteration's pass, made at once at the step's
  // pose and kept when the step is taken undamped, until a step of this view needs damping:
  // from then on a test alone decides, as a wasted pass costs more than the test.
  bool look_ahead = true;

  for (int j = 0; j < iter_max_T && rejections < kRejectionLimit; ++j) {
    if (!have_pass)
      error = accumulate_normal_equations(points, colors, view, pose, intrinsic_params, JtJ, g);
    have_pass = false;
    if (j == 0) record.error_start = error;
    record.iterations = j + 1;
    record.error_end = error;
    end_error_known = true;
    if (std::fabs(error - previous_error) < kErrorTolerance * (1 + error)) {
      record.stop = RefineStop::error_change;
      break;
    }
    // The photometric equations as the pass left them (a look-ahead pass may keep them for
    // the next iteration), plus the tie points' at this pose.
    Matrix6d A = JtJ;
    Vector6d b = g;
    if (anchor.active()) {
      RobustKernel ties_kernel;
      double ties_scale = 0.0;
      const TieTerms ties = anchor_terms(anchor, pose, JtJ, ties_kernel, ties_scale);
      A += ties.H;
      b += ties.g;
    }

    // Scaled by the view error, not by the gradient.
    if (b.cwiseAbs().maxCoeff() < gradient_tolerance * (1 + error)) {
      record.stop = RefineStop::gradient;
      break;
    }

    Vector6d x;
    if (!solve_step(A, b, x)) {  // no trustworthy step: keep the accepted pose
      record.stop = RefineStop::singular_step;
      break;
    }
    // A 4 x 4 matrix, not a Rigid3d: the first-order increment leaves the rotation only
    // near-orthonormal, and the printed errors depend on exactly that.
    Eigen::Matrix4d updated_pose = increment_matrix(x) * pose;

    Matrix6d next_JtJ;
    Vector6d next_g;
    double next_error = 0.0;
    bool inside = false;
    const bool ahead = look_ahead && j + 1 < iter_max_T;
    if (ahead) {
      InsideQuery query{width, height, kImageMargin};
      next_error = accumulate_normal_equations(points, colors, view, updated_pose,
                                               intrinsic_params, next_JtJ, next_g, &query);
      inside = query.inside;
    } else {
      inside = all_points_inside_image(points, updated_pose, intrinsic_params, width, height,
                                       kImageMargin);
    }
    const bool undamped = inside;

    // Damp until every visible vertex stays inside the image. The damping value is added to
    // all 36 entries and grows by repeated addition, so it passes 1.1 one step late.
    double aita = 0.0;
    bool step_failed = false;
    while (!inside) {
      append_line(log, "aita:= %f\n", aita);
      aita = aita + kDampingIncrement;
      if (aita > kDampingLimit) {
        ++rejections;
        break;
      }
      const Matrix6d D = Matrix6d::Constant(aita);
      if (!solve_step(A + D, b, x)) {
        step_failed = true;
        break;
      }
      updated_pose = increment_matrix(x) * pose;
      inside = all_points_inside_image(points, updated_pose, intrinsic_params, width, height,
                                       kImageMargin);
    }
    if (step_failed) {
      record.stop = RefineStop::singular_step;
      break;
    }
    if (!undamped) look_ahead = false;

    if (aita < kDampingLimit) {
      last_pose = pose;
      pose = updated_pose;
      append_line(log, "%d %f\n", j, error);
      previous_error = error;
      ++record.accepted_steps;
      if (ahead && undamped) {
        JtJ = next_JtJ;
        g = next_g;
        error = next_error;
        have_pass = true;
      }
    } else {
      pose = last_pose;
    }
    end_error_known = false;
    if (rejections >= kRejectionLimit) record.stop = RefineStop::rejection_limit;
  }

  if (summary == nullptr) return;
  if (!end_error_known) {
    record.error_end = view_error(points, colors, view.image, pose, intrinsic_params);
    if (record.iterations == 0) record.error_start = record.error_end;
  }
  *summary = record;
}

}  // namespace velunor
