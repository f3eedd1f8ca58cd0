#pragma once
// Runs a program of the build in a given folder and captures what it prints.

#include <string>
#include <vector>

namespace velunor::test {

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal number
  int signal = 0;   // the signal that ended the program; 0 when it exited
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `exe` with `args` in `cwd`, without DISPLAY or WAYLAND_DISPLAY unless `keep_display`.
ProgramResult run_program(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& cwd, bool keep_display = false);

// Path of a program built by this project, e.g. build_path("velunor").
std::string build_path(const std::string& name);

// Splits text into lines (without their line ends).
std::vector<std::string> split_lines(const std::string& text);

}  // namespace velunor::test
