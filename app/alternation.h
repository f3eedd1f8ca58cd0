#pragma once
// The alternation of visibility, colour estimation and pose refinement.

#include "app/cluster.h"
#include "app/progress.h"
#include "app/run_state.h"

namespace velunor {

struct DepthRendering;

// Runs state.config.iter_max outer iterations on mesh-to-camera poses. In a run spread over
// processes each works on its own views and standard output is process 0's alone; the
// colours are then exact sums over the processes (the same for any number of them), and the
// unseen vertices of the last colour phase are kept in state.record. `show_overlay` shows
// every view with its overlay in the window "img" for 10 ms.
// The progress lines go to standard output, each view's as soon as it and the views before it
// are done; `progress` and the per-iteration timings go to standard error (none when
// progress is not enabled). Each iteration's figures are appended to state.record.
void run_alternation(RunState& state, Cluster& cluster, DepthRendering& gl, bool show_overlay,
                     Progress& progress);

// Starts `phase` of outer iteration `iteration` (from 0) on `progress` and writes its line
// (e.g. "find visibility\n") to standard output at once, so that a pipe sees it.
void begin_phase(Progress& progress, int iteration, Phase phase, const char* line);

// Ends outer iteration `iteration` (from 0): keeps its figures in state.record and reports its
// phase times on standard error (unless progress is off).
void finish_iteration(RunState& state, int iteration, IterationRecord record, Progress& progress);

}  // namespace velunor
