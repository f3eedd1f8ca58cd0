#pragma once
// Command-line handling: the program needs no arguments; two options help users.

#include <string>
#include <vector>

namespace velunor {

struct CommandLine {
  bool headless = false;  // --headless: no windows, results written to out_dir
  bool help = false;      // --help / -h
  std::vector<std::string> ignored;  // anything else, warned about and ignored
};

CommandLine parse_command_line(int argc, char** argv);

// The text that --help prints.
std::string help_text();

}  // namespace velunor
