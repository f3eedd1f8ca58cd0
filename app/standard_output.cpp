#include "app/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/log.h"

namespace velunor {
namespace {

[[noreturn]] void end_on_write_error(int error_number) {
  log_note(std::string("cannot write to standard output: ") + std::strerror(error_number));
  std::_Exit(1);
}

}  // namespace

void write_standard_output(const std::string& text) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    end_on_write_error(errno);
}

bool standard_output_complete() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  log_error(std::string("cannot write to standard output: ") +
           std::strerror(errno != 0 ? errno : EIO));
  return false;
}

}  // namespace velunor
