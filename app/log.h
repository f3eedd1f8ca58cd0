#pragma once
// Standard error of a run, written from one place: every line carries the program's prefix,
// --quiet drops the details, and a live status line (the progress display) is cleared before
// a line goes out and drawn again after it, so that no line is torn.

#include <string>
#include <vector>

namespace velunor {

// What starts every line the program writes to standard error.
inline constexpr const char* kLogPrefix = "velunor: ";

// A status line redrawn in place on standard error.
class LiveLine {
 public:
  virtual ~LiveLine() = default;
  // Clears the line if it is shown; true when it was.
  virtual bool hide_line() = 0;
  // Draws it again.
  virtual void show_line() = 0;
};

// The line that hide_line/show_line frame every message with; nullptr for none.
void set_live_line(LiveLine* line);

// --quiet: log_detail lines are dropped.
void set_log_quiet(bool quiet);
bool log_quiet();

// Writes each line of `text` ("\n"-separated; a missing final newline is added) with the
// prefix. log_warning adds "warning: " after the prefix of the first line.
void log_note(const std::string& text);
void log_warning(const std::string& text);
// An error that ends the run: written as log_note, and kept for the report.
void log_error(const std::string& text);
// The texts given to log_error so far, in order.
std::vector<std::string> logged_errors();
// As log_note, unless quiet: settings, timings, the summary table.
void log_detail(const std::string& text);

// printf into a std::string.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velunor
