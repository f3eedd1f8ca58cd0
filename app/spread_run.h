#pragma once
// A whole run whose views are spread over the processes an MPI launcher started.

#include <chrono>

#include "app/cluster.h"
#include "app/command_line.h"
#include "app/robust_alternation.h"
#include "app/run_state.h"

namespace velunor {

// The run of process cluster.rank(), from the inputs (`state` empty) to the outputs, begun at
// `start`: process 0 reads the configuration, poses and mesh and shares them; each process
// reads its own views' images, renders offscreen and refines its views; process 0 prints
// standard output and the summary as a one-process run does and writes the result, each
// process its own views' overlays. Returns the exit status, the same on every process.
int run_spread(Cluster& cluster, RunState& state, const CommandLine& line,
               const RobustSettings& robust, std::chrono::steady_clock::time_point start);

}  // namespace velunor
