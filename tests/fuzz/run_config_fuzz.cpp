// libFuzzer target: the run-configuration reader on arbitrary text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "io/run_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  velunor::RunConfig config;
  velunor::read_run_config(in, config);
  // Whatever the text, the four intrinsics stay four.
  if (config.intrinsic_params.size() != 4) std::abort();
  return 0;
}
