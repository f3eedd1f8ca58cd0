#include "app/standard_output.h"

#include <cstdio>
#include <mutex>

namespace velunor {

void write_standard_output(const std::string& text) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace velunor
