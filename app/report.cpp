/*
 * Builds one JSON object out of a RunState and writes it as indented text. run_report first fills
 * a local value for each section, partly through the small helpers above it, then sets them side
 * by side in one list, whose order is the order of the keys because ordered_json keeps insertion
 * order. A section whose step was not made becomes null, and a list with nothing in it stays an
 * empty array. The state is only read, except that the error text comes from the log, so the
 * caller must set the invocation's ending fields and log its errors before asking for a report.
 */
#include "app/report.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <variant>

#include "app/command_line.h"
#include "app/library_versions.h"
#include "app/log.h"
#include "app/run_summary.h"
#include "camera/camera_model.h"
#include "io/atomic_file.h"
#include "io/image_set.h"
#include "pose/pose_change.h"

namespace velunor {
namespace {

using json = nlohmann::ordered_json;

// JSON has no NaN or infinity; a figure that is not finite becomes null.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// A 4 x 4 matrix as four rows of four numbers.
json matrix_rows(const Eigen::Matrix4d& m) {
  // Elements are taken by (r, c) rather than from the matrix's storage, which Eigen keeps column
  // by column by default. A pose's translation is thus the last number of the first three rows. A
  // figure that is not finite turns only its own cell into null.
  json rows = json::array();
  for (int r = 0; r < 4; ++r) {
    json row = json::array();
    for (int c = 0; c < 4; ++c) row.push_back(number(m(r, c)));
    rows.push_back(row);
  }
  return rows;
}

// The generic lambda is built for each type the variant can hold, so a number stays a JSON number
// and a flag a JSON boolean instead of both turning into text. A type added to SettingValue must
// be one that json can be made from.
json setting_value(const SettingValue& value) {
  return std::visit([](const auto& v) { return json(v); }, value);
}

// Null marks an absent text, which an empty string could not be told from. Both arms are spelled
// out as json because a string and nullptr have no common type for the conditional.
json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// The library versions are known at any time, but the renderer's name comes from the run's record,
// which gets it once a render context exists. A run that stops earlier reports null there.
json versions_json(const RunState& s) {
  const LibraryVersions v = library_versions();
  return {{"program", v.program},
          {"opencv", v.opencv},
          {"eigen", v.eigen},
          {"cgal", v.cgal},
          {"mpi", optional_text(v.mpi)},
          {"gl_renderer", optional_text(s.record.gl_renderer)}};
}

// The photograph of view i as the run opened it, from the working folder.
std::string view_image_path(const RunState& s, std::size_t i) {
  if (s.colmap.empty()) return view_image_name(kImagePrefix, static_cast<int>(i));
  // names is indexed by view without a check, so it must hold an entry for each view that has a
  // start pose.
  return (std::filesystem::path(s.colmap.images_dir) / s.colmap.names[i]).string();
}

// The camera view i was projected with: the input's model, the photograph's size and the
// pinhole intrinsics in use (a COLMAP camera with distortion: those of the pinhole its
// photograph was undistorted into).
json camera_json(const RunState& s, std::size_t i) {
  // A run may stop before its cameras are set up while start poses exist; such a view gets a null
  // camera instead of a read past the end.
  if (i >= s.scene.cameras.size()) return nullptr;
  const ViewCamera& c = s.scene.cameras[i];
  // A view without a COLMAP camera of its own is reported as pinhole.
  const char* model = i < s.colmap.cameras.size() ? camera_model_name(s.colmap.cameras[i].model)
                                                  : camera_model_name(CameraModel::pinhole);
  return {{"model", model},           {"width", c.width},        {"height", c.height},
          {"fx", number(c.K.fx)},     {"fy", number(c.K.fy)},    {"cx", number(c.K.cx)},
          {"cy", number(c.K.cy)}};
}

// Per view: its image, camera, start and final pose and how far the run moved it in all.
json views_json(const RunState& s) {
  json views = json::array();
  const Poses& start = s.start_poses;
  const Poses& final_poses = s.estimate.poses;
  for (std::size_t i = 0; i < start.size(); ++i) {
    // Without an estimated pose for this view the start pose stands in, so the entry keeps its
    // shape and the changes below compare the pose with itself.
    const Eigen::Matrix4d& end = i < final_poses.size() ? final_poses[i] : start[i];
    json gains = nullptr;
    // With no row of gains for this view the value stays null, which differs from gains that were
    // estimated and came out as 1.
    if (static_cast<Eigen::Index>(i) < s.estimate.gains.rows()) {
      // The run keeps the images' blue-green-red order; the report gives red, green, blue.
      const Eigen::MatrixXd& g = s.estimate.gains;
      const Eigen::Index r = static_cast<Eigen::Index>(i);
      // The columns are read backwards: a row of 0.9, 1.0, 1.1 in the image's order goes out as
      // [1.1, 1.0, 0.9].
      gains = json::array({number(g(r, 2)), number(g(r, 1)), number(g(r, 0))});
    }
    views.push_back({
        {"view", i},
        {"image", view_image_path(s, i)},
        {"camera", camera_json(s, i)},
        {"start_pose", matrix_rows(start[i])},
        {"final_pose", matrix_rows(end)},
        {"rotation_change_deg", number(rotation_change_degrees(start[i], end))},
        {"centre_change", number(camera_centre_change(start[i], end))},
        {"exposure_gains", gains},
    });
  }
  return views;
}

// Joins the logged errors with line breaks, the separator going in front of each one but the
// first: "a" and "b" give "a\nb". An error logged after this call is not in the report.
json error_json() {
  const std::vector<std::string> errors = logged_errors();
  if (errors.empty()) return nullptr;
  std::string text;
  for (const std::string& e : errors) text += (text.empty() ? "" : "\n") + e;
  return text;
}

// The error figures are sums over the visible vertices, so they grow with the count; the residuals
// are derived from them with that count. The pose changes here are those of one iteration, whereas
// views_json compares the start of the run with its end.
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

// Used for the check that counts and for the one before the alignment, so both carry the same keys
// and can be compared field by field.
json placement_json(const PlacementCheck& c) {
  return {{"verdict", placement_name(c.verdict)},
          {"points", c.points},
          {"median_distance", number(c.median_distance)},
          {"mesh_size", number(c.mesh_size)},
          {"tolerance", number(c.tolerance)},
          {"near_share", number(c.near_share)}};
}

// The check of the mesh against the tie points and the alignment before it; null without
// tie points.
json mesh_placement_json(const MeshPlacementRecord& p) {
  if (!p.checked) return nullptr;
  json alignment = nullptr;
  // A mesh that was checked but not moved keeps the alignment key with null, so a reader can tell
  // the two cases apart.
  if (p.aligned) {
    const Similarity3d& S = p.mesh_from_model;
    json rotation = json::array();
    for (int r = 0; r < 3; ++r)
      rotation.push_back({number(S.rotation(r, 0)), number(S.rotation(r, 1)), number(S.rotation(r, 2))});
    alignment = {{"scale", number(S.scale)},
                 {"rotation", rotation},
                 {"rotation_deg", number(S.rotation_degrees())},
                 {"translation",
                  {number(S.translation(0)), number(S.translation(1)), number(S.translation(2))}},
                 {"before", placement_json(p.before)}};
  }
  // The outer figures are those of the final check; the earlier ones sit inside alignment under
  // "before".
  json result = placement_json(p.check);
  result["alignment"] = alignment;
  return result;
}

}  // namespace

json run_report(const RunState& s) {
  // Starting from an object makes a run without settings give {} and not null. If a name came
  // twice, the later value would replace the earlier one.
  json settings = json::object();
  for (const Setting& setting : s.settings)
    settings[setting.name] = {{"value", setting_value(setting.typed)}, {"source", setting.source}};

  json iterations = json::array();
  for (size_t k = 0; k < s.record.iterations.size(); ++k) {
    const IterationRecord& it = s.record.iterations[k];
    json views = json::array();
    for (size_t i = 0; i < it.views.size(); ++i) views.push_back(view_json(static_cast<int>(i), it.views[i]));
    // Iterations are numbered from 1 but views from 0, so k = 0 is reported as iteration 1.
    iterations.push_back({
        {"iteration", k + 1},
        {"seconds", {{"visibility", it.times.visibility},
                     {"colors", it.times.colors},
                     {"poses", it.times.poses}}},
        {"views", views},
    });
  }

  json flagged = json::array();
  // Flags are judged on the last iteration alone, and back() on an empty list is undefined, hence
  // the test for a run that finished none.
  if (!s.record.iterations.empty()) {
    for (const ViewFlag& flag : flag_views(s.record.iterations.back()))
      flagged.push_back({{"view", flag.view}, {"reasons", flag.reasons}});
  }

  json gain_fallbacks = json::array();
  for (const ViewNotice& fallback : s.record.gain_fallbacks)
    gain_fallbacks.push_back({{"view", fallback.view}, {"reason", fallback.text}});

  json kept = json::array();
  for (const KeptStartPose& k : s.record.kept_start_poses)
    kept.push_back({{"view", k.view},
                    {"start_cost", k.start_cost},
                    {"refined_cost", k.refined_cost},
                    {"worse", k.worse},
                    {"measure", k.measure}});

  // Far moves share the record type of the kept start poses: start_cost carries the median move
  // and refined_cost this view's own move, both in pixels here.
  json far = json::array();
  for (const KeptStartPose& k : s.record.far_moves)
    far.push_back({{"view", k.view}, {"median_move_px", k.start_cost}, {"move_px", k.refined_cost}});

  json ties = nullptr;
  if (!s.record.tie_points.empty()) {
    json views = json::array();
    // These entries carry no view number, so a reader goes by their position and the record's
    // order must be kept. A negative pixel error means there is no figure: -1 becomes null, while
    // 0 stays 0.
    for (const TiePointRecord& t : s.record.tie_points)
      views.push_back({{"observed", t.observed},
                       {"used", t.used},
                       {"start_px", t.start_px < 0 ? json(nullptr) : json(t.start_px)},
                       {"end_px", t.end_px < 0 ? json(nullptr) : json(t.end_px)}});
    ties = {{"weight", s.record.tie_point_weight}, {"views", views}};
  }

  json tracks = nullptr;
  if (s.record.feature_tracks.made) {
    const FeatureTrackRecord& f = s.record.feature_tracks;
    json views = json::array();
    // found and used are read in step, so used must be at least as long as found.
    for (std::size_t i = 0; i < f.found.size(); ++i)
      views.push_back({{"found", f.found[i]}, {"used", f.used[i]}});
    tracks = {{"pairs", f.pairs}, {"tracks", f.tracks}, {"held", f.held},
              {"seconds", f.seconds}, {"views", views}};
  }

  const CoarseLevelCheck& c = s.record.coarse_levels;
  // Null keeps a check that was not made apart from one whose residuals are zero.
  const json coarse = !c.made ? json(nullptr)
                              : json{{"kept", c.kept},
                                     {"residual_before", c.residual_before},
                                     {"residual_after", c.residual_after}};

  const TextureRecord& t = s.record.texture;
  const json texture =
      !t.made ? json(nullptr)
              : json{{"page_side", t.page_side},
                     {"pages", t.pages},
                     {"charts", t.charts},
                     {"charts_greedy", t.charts_greedy},
                     {"energy", number(t.energy)},
                     {"energy_greedy", number(t.energy_greedy)},
                     {"unseen_faces", t.unseen_faces},
                     {"seam_jump_before", number(t.seam_jump_before)},
                     {"seam_jump_after", number(t.seam_jump_after)},
                     {"seconds", t.seconds}};

  // Sums each phase over the iterations: pose times of 3.0 and 2.5 seconds give 5.5. The parts
  // need not add up to the run's total, which also covers work between the phases, such as making
  // the render context.
  PhaseTimes total;
  for (const IterationRecord& it : s.record.iterations) {
    total.visibility += it.times.visibility;
    total.colors += it.times.colors;
    total.poses += it.times.poses;
  }

  // exit_status, complete and seconds are copied as the caller left them. run_processes sets them
  // before write_outputs, so the total in that report leaves out the writing of the outputs;
  // run_velunor sets them again for the --report file, whose total includes it.
  return {
      {"program", "velunor"},
      {"version", program_version()},
      {"report_format", kReportFormat},
      {"versions", versions_json(s)},
      {"started", s.invocation.start_time},
      {"command_line", s.invocation.argv},
      {"working_folder", s.invocation.working_folder},
      {"exit_status", s.invocation.exit_status},
      {"complete", s.invocation.complete},
      {"error", error_json()},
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
      {"seconds", {{"total", s.invocation.seconds},
                   {"inputs", s.record.seconds_inputs},
                   {"visibility", total.visibility},
                   {"colors", total.colors},
                   {"poses", total.poses},
                   {"outputs", s.record.seconds_outputs}}},
      {"views", views_json(s)},
      {"iterations", iterations},
      {"flagged_views", flagged},
      {"kept_start_poses", kept},
      {"coarse_levels", coarse},
      {"tie_points", ties},
      {"feature_tracks", tracks},
      {"far_moves", far},
      {"exposure_fallbacks", gain_fallbacks},
      {"texture", texture},
      {"mesh_placement", mesh_placement_json(s.record.placement)},
      {"files", s.record.files_written},
  };
}

bool write_run_report(const std::string& path, const RunState& state, std::string& error) {
  // The whole text is made before the file is touched, so an exception while building or dumping
  // it leaves an existing report as it was.
  const std::string text = run_report(state).dump(2);
  // The lambda refers to the local text, so it must be called before this function returns. dump
  // ends without a line break, which is added here.
  return replace_text_file(path, [&text](std::ostream& out) { out << text << '\n'; }, error);
}

}  // namespace velunor
