#pragma once
// Standard output of a run: the poses as read and the refinement's progress lines, nothing
// else, written from one place.

#include <string>

namespace velunor {

// Writes `text` to standard output and flushes it, so that a pipe sees each line as the run
// reaches it. Safe from any thread; texts are never interleaved.
void write_standard_output(const std::string& text);

}  // namespace velunor
