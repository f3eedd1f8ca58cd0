#pragma once
// Reading a run's configuration and pose file, with their messages.

#include "app/run_state.h"
#include "camera/poses.h"

namespace velunor {

// Exit statuses of a run: a mesh that cannot be read, and every other error.
inline constexpr int kMeshFailureStatus = 255;
inline constexpr int kErrorStatus = 1;

// Reads the run configuration into state.config and state.config_file; a problem with a
// field is a warning on standard error. False, after a message, when its intrinsics cannot
// make a camera.
bool read_config(RunState& state);

// Reads state.file_poses; false, after a message, when the file declares views it does not
// fully hold. A count that cannot be read, or a file that does not open, leaves zero views and
// only warns.
bool read_poses(RunState& state);

// Writes the poses as read to standard output, as a run always has ("pose[i]=:" and the
// matrix), and flushes it.
void print_poses(const Poses& poses);

}  // namespace velunor
