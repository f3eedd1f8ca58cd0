#pragma once
// Standard error of a run, written from one place: every line carries the program's prefix,
// --quiet drops the details, warnings are kept to be repeated at the end, and a live status
// line (the progress display) is cleared before a line goes out on either stream and drawn
// again after it, so that no line is torn.

#include <cstdio>
#include <string>
#include <vector>

namespace velunor {

// What starts every line the program writes to standard error.
inline constexpr const char* kLogPrefix = "velunor: ";

// A status line redrawn in place on standard error.
class LiveLine {
 public:
  virtual ~LiveLine() = default;
  // Clears the line if it is shown, and keeps it from being drawn until show_line.
  virtual void hide_line() = 0;
  // Lets it be drawn again, and draws it if it is in use.
  virtual void show_line() = 0;
};

// The line that hide_line/show_line frame every message with; nullptr for none.
void set_live_line(LiveLine* line);

// --quiet: log_detail lines are dropped.
void set_log_quiet(bool quiet);
bool log_quiet();

// Writes each line of `text` ("\n"-separated; a missing final newline is added) with the
// prefix. log_warning adds "warning: " after the prefix of the first line, and keeps `text`
// for the recap at the end of the run.
void log_note(const std::string& text);
void log_warning(const std::string& text);
// An error that ends the run: written as log_note, and kept for the report.
void log_error(const std::string& text);
// The texts given to log_error so far, in order.
std::vector<std::string> logged_errors();
// As log_note, unless quiet: settings, timings, the summary table.
void log_detail(const std::string& text);

// Writes `text` to `stream` (standard output) and flushes it. When `stream` is a terminal,
// the live line is cleared first and drawn again once the text has ended its line: both
// streams usually share the screen. Returns 0, or the errno of a write that failed.
int write_beside_live_line(std::FILE* stream, const std::string& text);

// Every warning given so far, in order, as given to log_warning.
std::vector<std::string> logged_warnings();

// "velunor: 3 warnings:" and each warning again as it was written; empty for none.
std::string warning_recap(const std::vector<std::string>& warnings);

// Writes the recap of the warnings given so far to standard error, unless there were none or
// they are still the last lines written (nothing followed them on either stream).
void log_warning_recap();

// printf into a std::string.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velunor
