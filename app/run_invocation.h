#pragma once
// How a run was started and how it ended, for report.json.

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace velunor {

struct RunInvocation {
  std::vector<std::string> argv;  // the command line as given, the program's name first
  std::string start_time;         // ISO 8601 local time with its offset from UTC
  std::chrono::steady_clock::time_point started;
  std::string working_folder;  // absolute: where relative paths are taken from (after -C)
  std::string report_file;     // --report FILE, absolute; empty when not asked for
  int exit_status = 0;
  bool complete = false;  // the run did all its work and put its outputs in place
  double seconds = 0;     // wall time from the start until the report was made
};

// The invocation of a run starting now with this command line, in the current folder.
RunInvocation start_invocation(int argc, const char* const* argv);

// `when` as ISO 8601 local time with its offset, e.g. "2026-12-17T05:42:48+01:00".
std::string iso8601_local(std::time_t when);

}  // namespace velunor
