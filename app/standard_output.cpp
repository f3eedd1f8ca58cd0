#include "app/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/log.h"

namespace velunor {
namespace {

[[noreturn]] void end_on_write_error(int error_number) {
  log_note(std::string("cannot write to standard output: ") + std::strerror(error_number));
  std::_Exit(1);
}

}  // namespace

void write_standard_output(const std::string& text) {
  // Written under the log's lock, which also keeps texts from different threads apart.
  const int error = write_beside_live_line(stdout, text);
  if (error != 0) end_on_write_error(error);
}

bool standard_output_complete() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  log_error(std::string("cannot write to standard output: ") +
           std::strerror(errno != 0 ? errno : EIO));
  return false;
}

}  // namespace velunor
