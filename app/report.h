#pragma once
// report.json: a record of the run that a pipeline can read.

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "app/run_state.h"

namespace velunor {

// Bumped when a field changes meaning or goes away; new fields keep it.
constexpr int kReportFormat = 1;

// The report of a finished run: program and version, settings with their sources, counts,
// per iteration the phase times and per view the refinement's figures, the flagged views and
// the files written (state.record.files_written).
nlohmann::ordered_json run_report(const RunState& state);

// Writes run_report(state) to `path`. False, with `error` naming the file, when it cannot be
// written.
bool write_run_report(const std::string& path, const RunState& state, std::string& error);

}  // namespace velunor
