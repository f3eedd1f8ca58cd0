#pragma once
// The settings a run uses, each with where it came from, for standard error and the report.

#include <string>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "io/run_config.h"

namespace velunor {

inline constexpr const char* kFromFile = "configuration file";
inline constexpr const char* kBuiltIn = "built in";
inline constexpr const char* kFromCommandLine = "command line";

// A setting's value as the report keeps it: yes/no, a whole number, a number, text, or null
// for a default the run works out for itself (levels).
using SettingValue = std::variant<std::nullptr_t, bool, long long, double, std::string>;

struct Setting {
  std::string name;
  std::string value;   // as a user would type it; numbers in their shortest exact form
  std::string source;  // kFromFile, kBuiltIn, kFromCommandLine or another short reason
  SettingValue typed;  // the same value, typed
};

// Settings whose listed text and typed value say the same.
Setting text_setting(const std::string& name, const std::string& text, const std::string& source);
Setting whole_setting(const std::string& name, long long value, const std::string& source);
Setting number_setting(const std::string& name, double value, const std::string& source);
Setting flag_setting(const std::string& name, bool value, const std::string& source);

// What became of the configuration file.
struct ConfigFileState {
  std::string path;
  bool exists = false;
  bool opened = false;
  int fields_read = 0;  // the first that many settings came from the file
};

// The configuration fields the command line gives (--mesh, --poses, --out, --iterations,
// --pose-iterations, --intrinsics) replace those of `config`.
void override_config(const CommandLine& line, RunConfig& config);

// The nine file settings (a COLMAP run lists its model and photographs' folder instead of
// the pose file and intrinsics), then the command line's: refinement, threads, headless.
// `threads` is the number the parallel sections use; `no_display` says why a run without
// --headless is headless.
std::vector<Setting> run_settings(const RunConfig& config, const ConfigFileState& file,
                                  const CommandLine& line, int threads, bool no_display);

// A line for standard error when the file does not exist or cannot be read; else empty.
std::string config_file_notice(const ConfigFileState& file);

// The lines printed at the start: a heading naming the file and how many of its fields were
// read, then one aligned line per setting (for the log, which prefixes every line).
std::string settings_text(const std::vector<Setting>& settings, const ConfigFileState& file);

// The shortest decimal text that reads back to exactly `value`.
std::string exact_number(double value);

}  // namespace velunor
