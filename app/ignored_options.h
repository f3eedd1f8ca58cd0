#pragma once
// Options that the chosen mode does not use: given, they would be silently of no effect, so
// each is named in a warning.

#include <string>
#include <vector>

#include "app/command_line.h"
#include "io/run_config.h"

namespace velunor {

// One line per option of `line` that a run with `line` and `config` (the configuration with
// the command line's fields applied) ignores, each saying why; empty when every option counts.
std::vector<std::string> ignored_options(const CommandLine& line, const RunConfig& config);

}  // namespace velunor
