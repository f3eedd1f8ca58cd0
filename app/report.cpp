#include "app/report.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/command_line.h"
#include "app/run_summary.h"
#include "io/text_file_writer.h"

namespace velunor {
namespace {

using json = nlohmann::ordered_json;

// JSON has no NaN or infinity; a figure that is not finite becomes null.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

json view_json(int index, const ViewRecord& v) {
  const RefineSummary& r = v.refine;
  return {
      {"view", index},
      {"visible", r.visible},
      {"error_start", number(r.error_start)},
      {"error_end", number(r.error_end)},
      {"residual_start", number(mean_residual(r.error_start, r.visible))},
      {"residual_end", number(mean_residual(r.error_end, r.visible))},
      {"iterations", r.iterations},
      {"accepted_steps", r.accepted_steps},
      {"stop", refine_stop_name(r.stop)},
      {"rotation_change_deg", number(v.rotation_change_deg)},
      {"centre_change", number(v.centre_change)},
  };
}

}  // namespace

json run_report(const RunState& s) {
  json settings = json::object();
  for (const Setting& setting : s.settings)
    settings[setting.name] = {{"value", setting.value}, {"source", setting.source}};

  json iterations = json::array();
  for (size_t k = 0; k < s.record.iterations.size(); ++k) {
    const IterationRecord& it = s.record.iterations[k];
    json views = json::array();
    for (size_t i = 0; i < it.views.size(); ++i) views.push_back(view_json(static_cast<int>(i), it.views[i]));
    iterations.push_back({
        {"iteration", k + 1},
        {"seconds", {{"visibility", it.times.visibility},
                     {"colors", it.times.colors},
                     {"poses", it.times.poses}}},
        {"views", views},
    });
  }

  json flagged = json::array();
  if (!s.record.iterations.empty()) {
    for (const ViewFlag& flag : flag_views(s.record.iterations.back()))
      flagged.push_back({{"view", flag.view}, {"reasons", flag.reasons}});
  }

  json gain_fallbacks = json::array();
  for (const ViewNotice& fallback : s.record.gain_fallbacks)
    gain_fallbacks.push_back({{"view", fallback.view}, {"reason", fallback.text}});

  json kept = json::array();
  for (const KeptStartPose& k : s.record.kept_start_poses)
    kept.push_back({{"view", k.view}, {"start_cost", k.start_cost}, {"refined_cost", k.refined_cost}});

  PhaseTimes total;
  for (const IterationRecord& it : s.record.iterations) {
    total.visibility += it.times.visibility;
    total.colors += it.times.colors;
    total.poses += it.times.poses;
  }

  return {
      {"program", "velunor"},
      {"version", program_version()},
      {"report_format", kReportFormat},
      {"configuration_file", {{"path", s.config_file.path},
                              {"exists", s.config_file.exists},
                              {"fields_read", s.config_file.fields_read}}},
      {"settings", settings},
      {"counts", {{"vertices", s.scene.V.rows()},
                  {"triangles", s.scene.F.rows()},
                  {"views", s.estimate.poses.size()},
                  {"iterations", s.record.iterations.size()},
                  {"width", s.scene.max_width()},
                  {"height", s.scene.max_height()},
                  {"unseen_vertices", s.record.unseen_vertices},
                  {"filled_vertices", s.record.filled_vertices}}},
      {"seconds", {{"inputs", s.record.seconds_inputs},
                   {"visibility", total.visibility},
                   {"colors", total.colors},
                   {"poses", total.poses},
                   {"outputs", s.record.seconds_outputs}}},
      {"iterations", iterations},
      {"flagged_views", flagged},
      {"kept_start_poses", kept},
      {"exposure_fallbacks", gain_fallbacks},
      {"files", s.record.files_written},
  };
}

bool write_run_report(const std::string& path, const RunState& state, std::string& error) {
  const std::string text = run_report(state).dump(2);
  return write_text_file(path, [&text](std::ostream& out) { out << text << '\n'; }, error);
}

}  // namespace velunor
