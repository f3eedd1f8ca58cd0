#pragma once
// The colour and pose phases of the classic alternation when the views are spread over
// processes (state.first_view .. end_view on each).

#include <string>
#include <vector>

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
// writes the lines to standard output in view order, as a one-process run does: its own
// block's (the first) as soon as they are final, the others' when they arrive.
void refine_poses_together(Cluster& cluster, RunState& state, IterationRecord& record,
                           Progress& progress);

// Process 0 receives every view's pose, record (in `record.views`) and refinement lines
// (`logs`, one per view) from the process that refined it, and writes the lines of views
// `printed` and on to standard output in view order (those before are out already).
void gather_refined_views(Cluster& cluster, RunState& state, IterationRecord& record,
                          std::vector<std::string>& logs, int printed = 0);

// The number of vertices that no view of any process sees.
long long count_unseen_together(Cluster& cluster, const RunState& state);

// The largest of the processes' `value`s, on every process.
double largest_together(Cluster& cluster, double value);

}  // namespace velunor
