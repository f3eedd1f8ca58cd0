// libFuzzer target: the run-configuration reader on arbitrary text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "io/run_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  velunor::RunConfig config;
  std::string problem;
  std::istringstream in(text);
  velunor::read_run_config(in, config, &problem);
  // Whatever the text, a problem names its field.
  if (!problem.empty() && problem.rfind("field ", 0) != 0) std::abort();
  // Asking for the problem does not change what is read.
  velunor::RunConfig quiet;
  std::istringstream again(text);
  velunor::read_run_config(again, quiet);
  if (quiet.meshfile != config.meshfile || quiet.posefile != config.posefile ||
      quiet.out_dir != config.out_dir || quiet.iter_max != config.iter_max ||
      quiet.iter_max_T != config.iter_max_T)
    std::abort();
  // Bitwise, so that a NaN read both times compares equal.
  if (std::memcmp(&quiet.intrinsic_params, &config.intrinsic_params, sizeof(velunor::Intrinsics)) !=
      0)
    std::abort();
  return 0;
}
