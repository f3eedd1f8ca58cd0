/*
 * Notes how and when a run began, with its start kept twice: as a steady clock point for measuring
 * elapsed time and as local text for reading.
 */
#include "app/run_invocation.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace velunor {

std::string iso8601_local(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // strftime's %z gives +hhmm; ISO 8601's extended form, as the date has it, wants +hh:mm.
  const long offset = local.tm_gmtoff;
  // The sign is printed separately, so the magnitude must be positive: -12600 s gives 210 minutes,
  // hence "-03:30".
  const long minutes = std::labs(offset) / 60;
  char zone[24];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return std::string(text) + zone;
}

RunInvocation start_invocation(int argc, const char* const* argv) {
  RunInvocation run;
  run.started = std::chrono::steady_clock::now();
  run.start_time = iso8601_local(std::time(nullptr));
  for (int i = 0; i < argc; ++i) run.argv.emplace_back(argv[i]);
  std::error_code ec;
  // On failure the error goes to ec instead of being thrown, and the folder stays empty.
  run.working_folder = std::filesystem::current_path(ec).string();
  return run;
}

}  // namespace velunor
