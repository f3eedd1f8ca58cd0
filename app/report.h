#pragma once
// report.json: a record of the run that a pipeline can read.

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "app/run_state.h"

namespace velunor {

// Bumped when a field changes meaning or goes away; new fields keep it.
constexpr int kReportFormat = 2;

// The report of a run, finished or failed: program and library versions, how it was started
// and how it ended (state.invocation), settings with their sources and typed values, counts,
// per view its image, camera, start and final pose, per iteration the phase times and per
// view the refinement's figures, the flagged views and the files written
// (state.record.files_written). Keys are there whatever the run got to: a failed run's are
// empty or null.
nlohmann::ordered_json run_report(const RunState& state);

// Replaces `path` with run_report(state) in one step (a new file renamed onto it). False, with
// `error` naming the file, when it cannot be written.
bool write_run_report(const std::string& path, const RunState& state, std::string& error);

}  // namespace velunor
