#include "app/run.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/alternation.h"
#include "app/cluster.h"
#include "app/command_line.h"
#include "app/outputs.h"
#include "app/progress.h"
#include "app/report.h"
#include "app/robust_alternation.h"
#include "app/run_environment.h"
#include "app/run_inputs.h"
#include "app/run_state.h"
#include "app/run_summary.h"
#include "app/visibility_pass.h"
#include "app/spread_run.h"
#include "camera/frames.h"
#include "io/image_set.h"
#include "io/mesh_reader.h"
#include "io/pose_file.h"
#include "io/vertex_normals.h"
#include "render/depth_renderer.h"
#include "render/render_context.h"
#include "view/viewer.h"

namespace velunor {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The run of this process of `cluster`: the one-process run below, or, under a launcher,
// run_spread. Returns the exit status.
int run_processes(Cluster& cluster, int argc, char** argv) {
  const bool leader = cluster.rank() == 0;
  const CommandLineParse parsed = parse_command_line(argc, argv);
  if (!parsed.run) {
    std::fputs(parsed.out.c_str(), stdout);
    if (leader) std::fputs(parsed.err.c_str(), stderr);
    return parsed.exit_status;
  }
  const CommandLine& line = parsed.line;
  std::string error;
  // Before anything else: every relative path of the run is taken from there.
  // Processes on other machines may fail where process 0 does not: all stop together.
  enter_directories(line.directories, error);
  std::string first_error;
  if (any_error(cluster, error, first_error)) {
    if (leader) std::fprintf(stderr, "velunor: %s\n", first_error.c_str());
    return kUsageStatus;
  }
  if (line.threads > 0) use_threads(line.threads);
  RobustSettings robust;
  robust.robust = line.refine == RefineMode::robust;
  robust.exposure = line.exposure;
  robust.levels = line.levels;

  RunState s;
  const auto inputs_start = Clock::now();
  if (cluster.distributed())
    return run_spread(cluster, s, line, robust, inputs_start);
  const bool config_usable = read_config(s);
  const bool no_display = !can_open_display();
  const bool headless = line.headless || no_display;
  s.settings = run_settings(s.config, s.config_file, line, thread_count(), no_display);
  std::fputs(config_file_notice(s.config_file).c_str(), stderr);
  if (!line.quiet) std::fputs(settings_text(s.settings, s.config_file).c_str(), stderr);
  if (!config_usable) return kErrorStatus;
  const bool poses_complete = read_poses(s);
  print_poses(s.file_poses);
  if (!poses_complete) return kErrorStatus;

  const int n_views = static_cast<int>(s.file_poses.size());
  s.end_view = n_views;
  if (!load_image_set(n_views, kImagePrefix, s.views, error)) {
    std::fprintf(stderr, "velunor: %s\n", error.c_str());
    return kErrorStatus;
  }
  if (n_views > 0) {
    s.width = s.views[0].image.cols;
    s.height = s.views[0].image.rows;
  }
  // Only the window shows the 8-bit photographs (with the overlay drawn in); the files written
  // are made from the float images.
  if (headless)
    for (View& view : s.views) view.image_rgb.release();
  if (robust.robust && robust.levels > 0) {
    const std::string problem = pyramid_levels_problem(robust.levels, s.width, s.height);
    if (!problem.empty()) {
      std::fprintf(stderr, "velunor: %s (see --help)\n", problem.c_str());
      return kUsageStatus;
    }
  }

  if (!read_triangle_mesh(s.config.meshfile, s.V, s.F, error)) {
    std::cout << "read mesh file:" << s.config.meshfile << " failed!\n";
    std::cout.flush();
    std::fprintf(stderr, "velunor: %s\n", error.c_str());
    return kMeshFailureStatus;
  }
  s.N = per_vertex_normals(s.V, s.F).transpose();
  s.C = Eigen::MatrixXd::Zero(s.V.rows(), 3);

  const int bad_view = cam_from_mesh_from_file(s.file_poses, s.poses);
  if (bad_view >= 0) {
    std::fprintf(stderr, "velunor: pose %d of %s cannot be inverted\n", bad_view,
                 s.config.posefile.c_str());
    return kErrorStatus;
  }

  s.record.seconds_inputs = seconds_since(inputs_start);

  std::unique_ptr<RenderContext> context;
  if (headless) {
    if (thread_count() > 1) rasterise_on_drawing_threads(s.F.rows());
    context = create_headless_context(s.width, s.height, error);
    if (!context) {
      std::fprintf(stderr, "velunor: cannot create an offscreen OpenGL context: %s\n",
                   error.c_str());
      return kErrorStatus;
    }
  } else {
    context = create_window_context(s.width, s.height);
  }
  std::unique_ptr<DepthRenderer> renderer =
      create_depth_renderer(s.config.intrinsic_params, s.width, s.height, DepthRange());
  assert(renderer != nullptr);  // the intrinsics were checked when the configuration was read

  {
    // Headless, every thread can draw views with a context of its own; a window run draws on
    // its window's context alone.
    DepthRendering gl = depth_rendering(*context, *renderer, headless,
                                        s.config.iter_max > 0 ? n_views : 0, s.width, s.height,
                                        s.config.intrinsic_params);
    Progress progress(Progress::style_for(stderr, line.quiet), s.config.iter_max, n_views);
    if (robust.robust || robust.exposure)
      run_robust_alternation(s, cluster, robust, gl, !headless, progress);
    else
      run_alternation(s, cluster, gl, !headless, progress);
  }
  s.record.unseen_vertices = count_unseen(s.visible_vertices_of_poses, s.V.rows());
  s.C_rgb = exchange_red_and_blue(s.C);

  bool outputs_ok = true;
  const auto outputs_start = Clock::now();
  // A folder that cannot be made is reported once, and nothing is rendered for it.
  if (!s.config.out_dir.empty()) outputs_ok = make_output_folder(s.config.out_dir);
  if (!s.config.out_dir.empty() && outputs_ok) {
    outputs_ok = write_run_outputs(s.config.out_dir, s, s.record.files_written);
    if (headless) {
      cv::Mat preview;
      if (!render_preview(s.V, s.F, s.C_rgb, kPreviewWidth, kPreviewHeight, preview, error)) {
        std::fprintf(stderr, "velunor: cannot render the preview: %s\n", error.c_str());
        outputs_ok = false;
      }
      outputs_ok = write_preview(s.config.out_dir, preview, s.record.files_written) && outputs_ok;
    }
    s.record.seconds_outputs = seconds_since(outputs_start);
    // Last, so that it lists every other file.
    outputs_ok = write_run_report(s.config.out_dir, s) && outputs_ok;
  }

  std::fputs(summary_text(s.record, s.V.rows(), !line.quiet).c_str(), stderr);

  if (!headless && !run_viewer(s.V, s.F, s.C_rgb, "Velunor", error)) {
    std::fprintf(stderr, "velunor: cannot open the viewer: %s\n", error.c_str());
    return kErrorStatus;
  }
  return outputs_ok ? 0 : kErrorStatus;
}

}  // namespace

int run_velunor(int argc, char** argv) {
  keep_freed_memory_for_reuse();
  std::string notice;
  const std::unique_ptr<Cluster> cluster = join_cluster(argc, argv, notice);
  // Standard output is process 0's alone: the others' lines would interleave with it.
  if (cluster->rank() != 0 && std::freopen("/dev/null", "w", stdout) == nullptr)
    std::fclose(stdout);
  std::fputs(notice.c_str(), stderr);
  return run_processes(*cluster, argc, argv);
}

}  // namespace velunor
