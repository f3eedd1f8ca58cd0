#pragma once

namespace velunor {

// The whole program: configuration, inputs, alternation, outputs and viewer.
// Returns the process exit status.
int run_velunor(int argc, char** argv);

}  // namespace velunor
