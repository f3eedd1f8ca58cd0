#pragma once
// The last word on a refined pose: a view is never returned fitting its photograph worse than
// the pose it came in with.

#include <vector>

#include "app/color_phase.h"
#include "app/run_data.h"
#include "app/run_record.h"

namespace velunor {

// Per view of every process, the photometric cost of its start pose and of its refined pose
// on the vertices it refines on (in.trusted) at its finest level, under the colours the other
// views give at their refined poses (plain means, its gains applied): the view's own samples
// would favour whichever pose they were taken at. The cost is Tukey's biweight with a
// threshold from the start pose's residuals, a vertex outside the photograph at the kernel's
// ceiling, divided by the vertex count. A view whose refined pose does not cost clearly less
// (by 1 %) gets `start` back; every process learns which views, and record.kept_start_poses
// gets them with both figures and whether the refined pose cost more. Returns whether any
// view was reset.
// Views that tie points judge (tie_judged) are left to keep_tie_points_no_worse.
bool keep_poses_no_worse(const PhaseInputs& in, const Poses& start, Estimate& e,
                         RunRecord& record);

// How far, in pixels, view i's refined pose moved the mesh in its photograph from where its
// start pose showed it: the mean over up to a few thousand vertices, spread over the mesh,
// that lie in front of the start pose's camera and inside its photograph; 0 when none does.
double move_pixels_at_mesh(const Scene& scene, int i, const Eigen::Matrix4d& start,
                           const Eigen::Matrix4d& refined);

// Views (not judged by tie points) whose refinement moved them far more than the others did:
// more than 3 times the median move of the views and by more than 10 pixels beyond it. With
// `restore` they get `start` back and are listed in record.kept_start_poses with measure
// "move"; without, they are only listed in record.far_moves. The same on every process.
// Returns whether any view was reset.
bool keep_moves_in_line(const Scene& scene, const Poses& start, Estimate& e, RunRecord& record,
                        bool restore);

// Whether view i has enough tie points for them to judge its pose.
bool tie_judged(const Scene& scene, int i);

// The median reprojection error, in pixels, of view i's tie points (all it observes) at
// `cam_from_mesh`; -1 when fewer than kMinViewTies lie in front of the camera.
double tie_error_pixels(const Scene& scene, int i, const Eigen::Matrix4d& cam_from_mesh);

// For every view with tie points: record.tie_points gets their figures at the start and the
// refined pose, and a view whose refined pose reprojects them worse than its start pose (by
// more than their noise: 0.1 pixel and a tenth) gets `start` back and is listed in
// record.kept_start_poses with measure "tie points". The same on every process. Returns
// whether any view was reset.
bool keep_tie_points_no_worse(const Scene& scene, const Poses& start, Estimate& e,
                              RunRecord& record);

}  // namespace velunor
