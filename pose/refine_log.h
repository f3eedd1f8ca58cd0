#pragma once
// The progress lines of a pose refinement, appended to a per-view log so that views refined
// in parallel can be printed in view order.

#include <cstdio>
#include <string>

namespace velunor {

// Appends `format` (printf-style, one double) filled with `value`.
inline void append_line(std::string& log, const char* format, double value) {
  char line[64];
  std::snprintf(line, sizeof line, format, value);
  log += line;
}

// Appends `format` (printf-style, an int then a double) filled with `index` and `value`.
inline void append_line(std::string& log, const char* format, int index, double value) {
  char line[96];
  std::snprintf(line, sizeof line, format, index, value);
  log += line;
}

}  // namespace velunor
