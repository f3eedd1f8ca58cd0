#pragma once
// Standard output of a run: the poses as read and the refinement's progress lines, nothing
// else, written from one place.

#include <string>

namespace velunor {

// Writes `text` to standard output and flushes it, so that a pipe sees each line as the run
// reaches it. Safe from any thread; texts are never interleaved. On a terminal the live
// progress line on standard error makes way for it. When standard output cannot
// take it (a full disk, a closed pipe whose signal is ignored) the run ends at once with a
// message and exit status 1: what it printed would be lost, and out_dir keeps its previous
// outputs.
void write_standard_output(const std::string& text);

// Flushes standard output; false, after a message, when what was written to it did not all
// arrive.
bool standard_output_complete();

}  // namespace velunor
