#pragma once
// The inputs of a run spread over processes: process 0 reads, everyone receives.

#include "app/cluster.h"
#include "app/command_line.h"
#include "app/robust_alternation.h"
#include "app/run_state.h"

namespace velunor {

// What share_inputs returns when the run goes on.
inline constexpr int kInputsShared = -1;

// Process 0 reads the configuration, the pose file and the mesh, with the messages and
// standard output of a one-process run, and sends them to every process; each process reads
// the images of its own block of views (state.first_view .. state.end_view) only. On a bad
// input every process returns the same exit status (the message is printed once, by process
// 0); otherwise kInputsShared, with state filled as a one-process run fills it except that
// views outside the block hold no images.
int share_inputs(Cluster& cluster, RunState& state, const CommandLine& line,
                 const RobustSettings& robust);

}  // namespace velunor
