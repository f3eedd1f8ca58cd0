#pragma once
// Command-line handling: the program needs no arguments; two options help users.

#include <string>
#include <vector>

namespace velunor {

struct CommandLine {
  enum class RefineMode { classic, robust };

  bool headless = false;  // --headless: no windows, results written to out_dir
  bool help = false;      // --help / -h
  RefineMode refine = RefineMode::classic;  // --refine classic|robust
  bool exposure = false;                    // --exposure: per-view colour gains
  int levels = 0;                           // --levels N (robust mode); 0: the default
  std::string error;  // a usage error (bad value of an option); empty when the line is fine
  std::vector<std::string> ignored;  // anything else, warned about and ignored
};

CommandLine parse_command_line(int argc, char** argv);

// Exit status of a usage error.
inline constexpr int kUsageStatus = 2;

// The text that --help prints.
std::string help_text();

}  // namespace velunor
