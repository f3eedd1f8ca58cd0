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
bool keep_poses_no_worse(const PhaseInputs& in, const Poses& start, Estimate& e,
                         RunRecord& record);

}  // namespace velunor
