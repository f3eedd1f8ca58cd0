#include "app/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace velunor {
namespace {

std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

LiveLine* live_line = nullptr;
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

void write(const std::string& text, const char* first) {
  const std::string lines = prefixed(text, first);
  std::lock_guard<std::mutex> lock(log_mutex());
  const bool shown = live_line != nullptr && live_line->hide_line();
  std::fputs(lines.c_str(), stderr);
  std::fflush(stderr);
  if (shown) live_line->show_line();
}

}  // namespace

void set_live_line(LiveLine* line) {
  std::lock_guard<std::mutex> lock(log_mutex());
  live_line = line;
}

void set_log_quiet(bool quiet) { quiet_log = quiet; }
bool log_quiet() { return quiet_log; }

void log_note(const std::string& text) { write(text, ""); }
void log_warning(const std::string& text) { write(text, "warning: "); }
void log_error(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(log_mutex());
    errors.push_back(text);
  }
  write(text, "");
}
std::vector<std::string> logged_errors() {
  std::lock_guard<std::mutex> lock(log_mutex());
  return errors;
}
void log_detail(const std::string& text) {
  if (!quiet_log) write(text, "");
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
