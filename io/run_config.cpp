#include "io/run_config.h"

#include <fstream>
#include <istream>

namespace velunor {
namespace {

// Formatted extraction into a scratch value; `field` changes only when it succeeds, so an
// out-of-range integer (which the stream clamps) keeps the default.
template <typename T>
bool extract(std::istream& in, T& field) {
  T value{};
  if (!(in >> value)) return false;
  field = value;
  return true;
}

}  // namespace

void read_run_config(std::istream& in, RunConfig& config) {
  extract(in, config.meshfile) && extract(in, config.posefile) && extract(in, config.out_dir) &&
      extract(in, config.iter_max) && extract(in, config.iter_max_T) &&
      extract(in, config.intrinsic_params[0]) && extract(in, config.intrinsic_params[1]) &&
      extract(in, config.intrinsic_params[2]) && extract(in, config.intrinsic_params[3]);
}

bool read_run_config_file(const std::string& path, RunConfig& config) {
  std::ifstream in(path);
  if (!in.is_open()) return false;
  read_run_config(in, config);
  return true;
}

}  // namespace velunor
