#include "app/run.h"

#include <cassert>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/alternation.h"
#include "app/cluster.h"
#include "app/command_line.h"
#include "app/log.h"
#include "app/output_folder.h"
#include "app/outputs.h"
#include "app/progress.h"
#include "app/report.h"
#include "app/run_environment.h"
#include "app/run_inputs.h"
#include "app/run_state.h"
#include "app/run_summary.h"
#include "app/standard_output.h"
#include "app/visibility_pass.h"
#include "app/window_layout.h"
#include "camera/frames.h"
#include "color/fill_unseen.h"
#include "render/depth_renderer.h"
#include "render/render_context.h"
#include "view/viewer.h"

namespace velunor {
namespace {

// --fill-unseen: the vertices no view saw take colours spread from the seen ones, so that a
// coarse mesh shows no black holes; a part of the mesh no view saw stays black, and is said.
void fill_unseen(RunState& s) {
  const FillResult fill = fill_unseen_colors(s.scene.V, s.scene.F, s.C_rgb, s.estimate.seen);
  s.C_rgb = fill.C;
  s.record.filled_vertices = fill.filled;
  if (fill.unreachable > 0)
    log_warning(format("%ld vertices keep 0,0,0: they lie in parts of the mesh that no view sees "
                       "(parts: %ld), with no seen vertex to fill them from",
                       fill.unreachable, fill.unreachable_parts));
}

using Clock = std::chrono::steady_clock;

// Where the windows of a run on a display go, for its photographs' size.
WindowLayout layout_for(const Scene& scene) {
  int width = 1280, height = 1024;
  screen_size(width, height);
  return window_layout(width, height, scene.max_width(), scene.max_height());
}

// The render context of the run: a window's when it shows one, else offscreen. Null after a
// message when none can be made.
std::unique_ptr<RenderContext> render_context(const Scene& scene, bool headless,
                                              const WindowLayout& layout, std::string& error) {
  if (!headless) {
    const WindowRect& r = layout.render;
    return create_window_context(scene.max_width(), scene.max_height(), r.x, r.y, r.width,
                                 r.height);
  }
  if (thread_count() > 1) rasterise_on_drawing_threads(scene.F.rows());
  std::unique_ptr<RenderContext> context =
      create_headless_context(scene.max_width(), scene.max_height(), error);
  if (!context) error = "cannot create an offscreen OpenGL context: " + error;
  return context;
}

// The summary on standard error, its warning lines given as warnings so that the recap at
// the end of the run holds them too. The text written is the summary's, line for line.
void log_summary(const std::string& text) {
  constexpr const char* kWarning = "warning: ";
  const std::size_t warning_length = std::char_traits<char>::length(kWarning);
  std::string notes;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, warning_length, kWarning) != 0) {
      notes += line + "\n";
      continue;
    }
    if (!notes.empty()) log_note(notes);
    notes.clear();
    log_warning(line.substr(warning_length));
  }
  if (!notes.empty()) log_note(notes);
}

// The first process (by rank) whose command line differs from process 0's; 0 when all agree.
int process_with_other_command_line(Cluster& cluster, int argc, char** argv) {
  std::string words;
  for (int i = 1; i < argc; ++i) words.append(argv[i]).push_back('\0');
  const std::vector<std::string> all = cluster.all_gather(words);
  for (std::size_t p = 1; p < all.size(); ++p)
    if (all[p] != all[0]) return static_cast<int>(p);
  return 0;
}

// `file` taken from the folder `base`; empty when `file` is.
std::string report_path(const std::string& file, const std::string& base) {
  if (file.empty()) return "";
  return (std::filesystem::path(base) / file).lexically_normal().string();
}

// Whether `path` is `folder` or lies inside it, links and ".." resolved as far as they exist.
bool lies_in(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  const std::filesystem::path f = std::filesystem::weakly_canonical(folder, ec);
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// The run of process cluster.rank(), one process being the run of one, into `s`. Returns the
// exit status, the same on every process.
int run_processes(Cluster& cluster, int argc, char** argv, RunState& s) {
  const bool leader = cluster.rank() == 0;
  // Processes started with other options would take other paths and wait on each other for
  // ever: all must have process 0's command line, and all stop together if one has not.
  const int other = process_with_other_command_line(cluster, argc, argv);
  if (other > 0) {
    if (leader)
      log_error(format("process %d was started with another command line than process 0; start "
                       "every process with the same options",
                       other));
    return kUsageStatus;
  }
  const CommandLineParse parsed = parse_command_line(argc, argv);
  if (!parsed.run) {
    write_standard_output(parsed.out);
    if (leader) std::fputs(parsed.err.c_str(), stderr);
    return parsed.exit_status;
  }
  const CommandLine& line = parsed.line;
  set_log_quiet(line.quiet);
  std::string error;
  // Before anything else: every relative path of the run is taken from there.
  // Processes on other machines may fail where process 0 does not: all stop together.
  // --report FILE is taken from there too; when a folder cannot be entered, from the one the
  // run started in (the working folder stays that).
  if (enter_directories(line.directories, error)) {
    std::error_code ec;
    s.invocation.working_folder = std::filesystem::current_path(ec).string();
  }
  s.invocation.report_file = report_path(line.report, s.invocation.working_folder);
  std::string first_error;
  if (any_error(cluster, error, first_error)) {
    if (leader) log_error(first_error);
    return kUsageStatus;
  }
  if (line.threads > 0) {
    use_threads(line.threads);
  } else if (thread_count() > kMaxThreads) {
    if (leader)
      log_warning(format("%d threads asked for by the environment (OMP_NUM_THREADS); using %d",
                         thread_count(), kMaxThreads));
    use_threads(kMaxThreads);
  }

  // Processes started by a launcher render offscreen: windows of many would be of no use.
  RunPlace place;
  place.processes = cluster.distributed() ? cluster.size() : 0;
  place.no_display = place.processes == 0 && !line.headless && !can_open_display();
  place.headless = line.headless || place.no_display || place.processes > 0;

  const auto inputs_start = Clock::now();
  int status = read_run_inputs(cluster, line, place, s);
  if (status != kInputsRead) return status;
  s.record.seconds_inputs = seconds_since(inputs_start);
  Scene& scene = s.scene;
  // A failed run must leave out_dir as it was, so the report of one cannot go there.
  if (!s.invocation.report_file.empty() && !s.config.out_dir.empty() &&
      lies_in(s.invocation.report_file, s.config.out_dir)) {
    if (leader)
      log_error("--report " + line.report + " lies in out_dir " + s.config.out_dir +
                ", which a run replaces whole; name a file outside it");
    s.invocation.report_file.clear();
    return kUsageStatus;
  }

  // out_dir is claimed before the work: a second run writing to it, or a folder that cannot
  // take the outputs, is refused at once rather than after hours of work.
  OutputFolder folder;
  OutputTarget target;
  if (!s.config.out_dir.empty()) {
    std::string claim_error;
    std::string staging;
    if (leader && folder.claim(s.config.out_dir, claim_error)) staging = folder.staging().string();
    if (any_error(cluster, claim_error, first_error)) {
      if (leader) log_error(first_error);
      return kErrorStatus;
    }
    cluster.broadcast(staging);
    target.folder = staging;
    target.undistorted_photos = line.write_undistorted;
    // --texture-size alone asks for the texture too.
    if (line.texture || line.texture_size > 0)
      target.texture_size = line.texture_size > 0 ? line.texture_size : kDefaultTextureSize;
  }

  const WindowLayout layout = place.headless ? WindowLayout() : layout_for(scene);
  if (!place.headless)
    place_image_window(layout.image.x, layout.image.y, layout.image.width, layout.image.height);
  std::unique_ptr<RenderContext> context = render_context(scene, place.headless, layout, error);
  if (any_error(cluster, context ? "" : error, first_error)) {
    if (leader) log_error(first_error);
    return kErrorStatus;
  }
  s.record.gl_renderer = context->renderer();
  // Each view sets its own camera up; the first view's (or any) makes the renderer.
  const ViewCamera first = scene.cameras.empty() ? ViewCamera{s.config.intrinsic_params}
                                                 : scene.cameras.front();
  std::unique_ptr<DepthRenderer> renderer =
      create_depth_renderer(first.K, first.width, first.height, DepthRange());
  assert(renderer != nullptr);  // the intrinsics were checked when they were read

  const AlternationOptions options = alternation_options(line, s.config);
  {
    // Process 0 tells the progress of its own views, the largest share. Headless, every
    // thread can draw views with a context of its own; a window run draws on its window's.
    Progress progress(Progress::style_for(stderr, line.quiet || !leader), options.iterations,
                      scene.block.count());
    if (progress.live()) set_live_line(&progress);
    DepthRendering gl =
        depth_rendering(*context, *renderer, place.headless,
                        options.iterations > 0 ? scene.block.count() : 0, scene.max_width(),
                        scene.max_height());
    AlternationTools tools{cluster, gl, progress, !place.headless};
    run_alternation(scene, s.estimate, options, tools, s.record);
    set_live_line(nullptr);
  }
  if (leader) s.C_rgb = exchange_red_and_blue(s.estimate.C);

  // A run whose views all see nothing has no result: black colours and unmoved poses must
  // not replace an earlier run's outputs.
  if (nothing_seen(s.record)) {
    if (leader) {
      log_summary(summary_text(s.record, scene.V.rows(), false));
      log_error(std::string("error: no view sees any vertex; ") + kNothingSeenCauses +
                (s.config.out_dir.empty() ? "" : "; nothing was written to " + s.config.out_dir));
    }
    return kErrorStatus;
  }
  if (leader && line.fill_unseen) fill_unseen(s);
  bool outputs_ok = true;
  if (!s.config.out_dir.empty()) {
    // The outputs, report.json among them, are put in place only when every one is written:
    // the report in out_dir is always that of a complete run.
    s.invocation.complete = true;
    s.invocation.exit_status = 0;
    s.invocation.seconds = seconds_since(s.invocation.started);
    outputs_ok = write_outputs(cluster, s, target, place.headless);
    // Every process's files are written before the folder takes out_dir's place; after a
    // failure anywhere it never does, and out_dir keeps the previous outputs.
    outputs_ok = !any_error(cluster, outputs_ok ? "" : "outputs", first_error);
    if (leader && outputs_ok) {
      outputs_ok = folder.commit(error);
      if (outputs_ok) tell_written(s.record.files_written);
      else log_error(error);
    }
    if (leader && !outputs_ok)
      log_note("nothing was written to " + s.config.out_dir + "; it holds what it held before");
  }
  if (leader) log_summary(summary_text(s.record, scene.V.rows(), !line.quiet));

  if (!place.headless) {
    // The run's work is done; what is left waits for the person at the screen.
    log_note("done; the viewer is open — press Escape or close it to end");
    ViewerOptions viewer;
    viewer.x = layout.viewer.x;
    viewer.y = layout.viewer.y;
    viewer.width = layout.viewer.width;
    viewer.height = layout.viewer.height;
    viewer.texture = s.texture.empty() ? nullptr : &s.texture;
    if (!run_viewer(scene.drawn_points(), scene.F, s.C_rgb, "Velunor", viewer, error)) {
      log_error("cannot open the viewer: " + error);
      return kErrorStatus;
    }
  }
  if (leader && !standard_output_complete()) outputs_ok = false;
  return any_error(cluster, outputs_ok ? "" : "outputs", first_error) ? kErrorStatus : 0;
}

}  // namespace

int run_velunor(int argc, char** argv) {
  RunState s;
  s.invocation = start_invocation(argc, argv);
  keep_freed_memory_for_reuse();
  std::string notice;
  const std::unique_ptr<Cluster> cluster = join_cluster(argc, argv, notice);
  // Standard output is process 0's alone: the others' lines would interleave with it.
  if (cluster->rank() != 0 && std::freopen("/dev/null", "w", stdout) == nullptr)
    std::fclose(stdout);
  if (!notice.empty()) log_warning(notice);
  int status = run_processes(*cluster, argc, argv, s);
  // --report FILE: written last, with how the run ended, whether it failed or not.
  if (cluster->rank() == 0 && !s.invocation.report_file.empty()) {
    s.invocation.exit_status = status;
    s.invocation.complete = status == 0;
    s.invocation.seconds = seconds_since(s.invocation.started);
    std::string error;
    if (write_run_report(s.invocation.report_file, s, error)) {
      log_note("wrote " + s.invocation.report_file);
    } else {
      log_error("cannot write the report: " + error);
      if (status == 0) status = kErrorStatus;
    }
  }
  // Warnings given early scroll away under the printout: the last lines say them again.
  // Warnings stay with --quiet, and so does their recap.
  if (cluster->rank() == 0) log_warning_recap();
  return status;
}

}  // namespace velunor
