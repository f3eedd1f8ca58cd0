#pragma once
// The colour and pose phases of the classic alternation when the views are spread over
// processes (state.first_view .. end_view on each).

#include "app/cluster.h"
#include "app/progress.h"
#include "app/run_record.h"
#include "app/run_state.h"

namespace velunor {

// Sets state.C on every process to each vertex's mean sample over all views: each process
// adds its own views' samples as exact sums, and one sum over the processes joins them, so
// the colours are the same to the last bit for any number of processes. Returns the number
// of vertices no view sees.
long long estimate_colors_together(Cluster& cluster, RunState& state);

// Refines this process's views' poses (threads share them), then process 0 receives every
// view's refined pose, record (into `record.views`, one per view) and refinement lines and
// writes the lines to standard output in view order, as a one-process run does.
void refine_poses_together(Cluster& cluster, RunState& state, IterationRecord& record,
                           Progress& progress);

}  // namespace velunor
