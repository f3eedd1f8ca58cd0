#pragma once
// The nine run settings and their reader.

#include <iosfwd>
#include <string>

#include "camera/intrinsics.h"

namespace velunor {

// Fixed location of the run-configuration file, relative to the working directory.
inline constexpr const char* kRunConfigPath = "./data/init_velunor.txt";

struct RunConfig {
  std::string meshfile = "./data/out.obj";
  std::string posefile = "./data/pose.txt";
  std::string out_dir = "./out";
  int iter_max = 3;     // outer iterations
  int iter_max_T = 20;  // pose-refinement iterations per view and outer iteration
  Intrinsics intrinsic_params{586.22371, 586.72164, 324.66791, 236.66234};
};

// Overrides the settings, in file order, from whitespace-separated fields of `in`.
// Reading stops at the first field that cannot be read; it and all later fields keep
// the values `config` already holds. When that field holds text that is not of its kind (not
// merely the end of the text), `problem` (when given) names the field and the text; else it
// is emptied. An out_dir field of "" or '' is the empty out_dir (no outputs). Returns how many
// fields were read (0..9): the first that many settings came from the text.
int read_run_config(std::istream& in, RunConfig& config, std::string* problem = nullptr);

// As above from a file; `problem` then starts with the path, `fields_read` (when given)
// receives the count. Returns false (config untouched, count 0) when the file does not open.
bool read_run_config_file(const std::string& path, RunConfig& config,
                          std::string* problem = nullptr, int* fields_read = nullptr);

// The number of settings the file holds.
inline constexpr int kRunConfigFields = 9;

}  // namespace velunor
