#pragma once
// Runs a program of the build in a given folder and captures what it prints.

#include <map>
#include <string>
#include <vector>

namespace velunor::test {

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal number
  int signal = 0;   // the signal that ended the program; 0 when it exited
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `exe` with `args` in `cwd`, without DISPLAY or WAYLAND_DISPLAY unless `keep_display`,
// with the variables of `env` set (overriding inherited ones) in its environment.
ProgramResult run_program(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& cwd, bool keep_display = false,
                          const std::map<std::string, std::string>& env = {});

// Path of a program built by this project, e.g. build_path("velunor").
std::string build_path(const std::string& name);

// The figures `velunor_scene evaluate --one-line` reports for the scene in `scene`, by name;
// a failing evaluation fails the calling test.
std::map<std::string, double> evaluate_scene(const std::string& scene);

// Splits text into lines (without their line ends).
std::vector<std::string> split_lines(const std::string& text);

}  // namespace velunor::test
