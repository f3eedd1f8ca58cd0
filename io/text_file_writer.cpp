/*
 * Opens the file, lets the caller's callback fill the stream, and reports failure through the
 * return value and message.
 */
#include "io/text_file_writer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <locale>

namespace velunor {

bool write_text_file(const std::string& path, const std::function<void(std::ostream&)>& write,
                     std::string& error) {
  // Cleared so that a value left by an earlier call is not reported as this open's reason.
  errno = 0;
  std::ofstream out(path);
  if (!out.is_open()) {
    // errno is what the failed open left; the stream itself keeps no reason.
    const int reason = errno;
    error = path + ": cannot open for writing" +
            (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string());
    return false;
  }
  out.imbue(std::locale::classic());
  out.precision(std::numeric_limits<double>::max_digits10);
  write(out);
  out.flush();
  out.close();
  // Stream errors stick until cleared, so one test here covers writing, flushing and closing.
  if (out.fail()) {
    error = path + ": writing failed";
    return false;
  }
  return true;
}

}  // namespace velunor
