#pragma once
// Damped Gauss-Newton refinement of one view's pose on the photometric residual.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <string>

#include "camera/intrinsics.h"
#include "camera/vertex_flags.h"
#include "image/gradient_image.h"
#include "pose/refine_summary.h"
#include "pose/tie_residual.h"

namespace velunor {

// True when every point of `points` (3 x k, mesh frame, one per column) lies in front of the
// camera of `cam_from_mesh` and projects inside the image with `margin`, as
// projects_inside_image says.
bool all_points_inside_image(const Eigen::Matrix3Xd& points, const Eigen::Matrix4d& cam_from_mesh,
                             const Intrinsics& intrinsic_params, int width, int height, int margin);

// The camera and the iteration budget of a classic refinement.
struct ClassicRefineOptions {
  Intrinsics intrinsics;   // of the view's image, pixels
  int max_iterations = 0;  // iter_max_T of the configuration
};

// Refines `pose` (mesh to camera, in place) for at most options.max_iterations iterations
// against the vertices of V (n x 3) flagged in `visible`, their colours C (n x 3, the view's
// channel order) and the view's float image and gradients. The progress lines ("aita:= %f\n" per
// rejected candidate, "%d %f\n" per accepted step) are appended to `log` rather than printed,
// so that views refined in parallel can be printed in order.
// A singular or non-finite step ends the refinement with the last accepted pose: singular
// means the LU's reciprocal condition estimate is below 16 machine epsilons (or not a number).
// `summary`, when given, receives what the refinement did; filling it changes nothing else.
// With an active `anchor`, each iteration's normal equations add the tie points' terms
// (anchor_terms) at the pose; the errors logged and compared stay photometric.
void refine_view_pose(const Eigen::MatrixXd& V, const Eigen::MatrixXd& C,
                      const VertexFlags& visible, const GradientImage& view, Eigen::Matrix4d& pose,
                      const ClassicRefineOptions& options, std::string& log,
                      RefineSummary* summary = nullptr, const TieAnchor& anchor = {});

}  // namespace velunor
