#pragma once
// Reading a run's inputs: process 0 reads the configuration, the pose file and the mesh,
// with the messages and standard output of the program, and every process receives them;
// each process reads the photographs of its own views.

#include "app/cluster.h"
#include "app/command_line.h"
#include "app/run_state.h"

namespace velunor {

// Exit statuses of a run: a mesh that cannot be read, and every other error.
inline constexpr int kMeshFailureStatus = 255;
inline constexpr int kErrorStatus = 1;

// What read_run_inputs returns when the run goes on.
inline constexpr int kInputsRead = -1;

// Where the run takes place, for its settings listing.
struct RunPlace {
  bool headless = false;    // no windows
  bool no_display = false;  // headless because no display can be opened
  int processes = 0;        // the processes of a run under a launcher; 0 without one
};

// Fills `state` (configuration, settings, file poses, scene and estimate) for the process
// cluster.rank(). Process 0 lists the settings on standard error (unless quiet) and prints
// the poses as read on standard output; on a bad input it alone writes the message. A run
// without windows keeps no 8-bit photographs. Returns kInputsRead, or the exit status on
// every process.
int read_run_inputs(Cluster& cluster, const CommandLine& line, const RunPlace& place,
                    RunState& state);

// Writes the poses as read to standard output ("pose[i]=:" and the matrix).
void print_poses(const Poses& poses);

}  // namespace velunor
