#include "app/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>

namespace velunor {
namespace {

// One lock for everything written to the terminal's two streams, so that the live line is
// never drawn between a cleared line and the text meant for it.
std::mutex& terminal_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by terminal_mutex().
LiveLine* live_line = nullptr;
std::vector<std::string> warnings;
bool lines_after_first_warning = false;
// Standard output left a line unfinished on the terminal: the live line would overwrite it.
bool line_left_open = false;

std::vector<std::string> errors;
bool quiet_log = false;

// `text` with the prefix before each of its lines, and `first` after the first prefix.
std::string prefixed(const std::string& text, const char* first) {
  std::string out;
  std::size_t at = 0;
  bool head = true;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out += kLogPrefix;
    if (head) out += first;
    head = false;
    out.append(text, at, end - at);
    out += '\n';
    at = end + 1;
  }
  return out;
}

// Writes `lines` (whole, prefixed lines) to standard error around the live line. Called with
// terminal_mutex() held.
void write_locked(const std::string& lines) {
  if (live_line != nullptr) live_line->hide_line();
  std::fputs(lines.c_str(), stderr);
  std::fflush(stderr);
  if (live_line != nullptr && !line_left_open) live_line->show_line();
}

void write(const std::string& text, const char* first, bool warning) {
  const std::string lines = prefixed(text, first);
  std::lock_guard<std::mutex> lock(terminal_mutex());
  if (warning) warnings.push_back(text);
  else if (!warnings.empty()) lines_after_first_warning = true;
  write_locked(lines);
}

}  // namespace

void set_live_line(LiveLine* line) {
  std::lock_guard<std::mutex> lock(terminal_mutex());
  live_line = line;
}

void set_log_quiet(bool quiet) { quiet_log = quiet; }
bool log_quiet() { return quiet_log; }

void log_note(const std::string& text) { write(text, "", false); }
void log_warning(const std::string& text) { write(text, "warning: ", true); }
void log_error(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(terminal_mutex());
    errors.push_back(text);
  }
  write(text, "", false);
}
std::vector<std::string> logged_errors() {
  std::lock_guard<std::mutex> lock(terminal_mutex());
  return errors;
}
void log_detail(const std::string& text) {
  if (!quiet_log) write(text, "", false);
}

int write_beside_live_line(std::FILE* stream, const std::string& text) {
  const bool terminal = isatty(fileno(stream)) == 1;
  std::lock_guard<std::mutex> lock(terminal_mutex());
  if (!warnings.empty() && !text.empty()) lines_after_first_warning = true;
  const bool framed = terminal && live_line != nullptr;
  if (framed) live_line->hide_line();
  errno = 0;
  const bool written =
      std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
  const int error = written ? 0 : (errno != 0 ? errno : EIO);
  if (terminal && !text.empty()) line_left_open = text.back() != '\n';
  if (framed && !line_left_open) live_line->show_line();
  return error;
}

std::vector<std::string> logged_warnings() {
  std::lock_guard<std::mutex> lock(terminal_mutex());
  return warnings;
}

std::string warning_recap(const std::vector<std::string>& given) {
  if (given.empty()) return "";
  std::string text = kLogPrefix + std::to_string(given.size()) +
                     (given.size() == 1 ? " warning:\n" : " warnings:\n");
  for (const std::string& warning : given) text += prefixed(warning, "warning: ");
  return text;
}

void log_warning_recap() {
  std::lock_guard<std::mutex> lock(terminal_mutex());
  if (warnings.empty() || !lines_after_first_warning) return;
  write_locked(warning_recap(warnings));
  // Said once: a second call has nothing new to repeat.
  lines_after_first_warning = false;
}

std::string format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace velunor
