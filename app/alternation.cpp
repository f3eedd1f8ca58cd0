#include "app/alternation.h"

#include <chrono>
#include <cstdio>

#include "app/ordered_view_printer.h"
#include "app/shared_phases.h"
#include "app/visibility_pass.h"
#include "color/vertex_colors.h"
#include "numeric/parallel.h"
#include "pose/pose_change.h"
#include "pose/refine_pose.h"
#include "render/depth_renderer.h"
#include "render/render_context.h"

namespace velunor {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Views are refined independently; their lines are printed in view order as they finish.
void refine_poses(RunState& s, IterationRecord& record, Progress& progress) {
  const int n_views = static_cast<int>(s.poses.size());
  OrderedViewPrinter printer(n_views);
#pragma omp parallel for schedule(dynamic, 1) if (s.V.rows() >= kParallelMinVertices)
  for (int i = 0; i < n_views; ++i) {
    const Eigen::Matrix4d before = s.poses[i];
    ViewRecord& view = record.views[i];
    refine_view_pose(s.V, s.C, s.visible_vertices_of_poses[i], s.views[i], s.poses[i],
                     {s.config.intrinsic_params, s.config.iter_max_T}, printer.log(i),
                     &view.refine);
    view.rotation_change_deg = rotation_change_degrees(before, s.poses[i]);
    view.centre_change = camera_centre_change(before, s.poses[i]);
    printer.view_done(i);
    progress.view_done();
  }
}

}  // namespace

void run_alternation(RunState& s, Cluster& cluster, DepthRendering& gl, bool show_overlay,
                     Progress& progress) {
  const int n_views = static_cast<int>(s.poses.size());

  s.visible_vertices_of_poses.assign(n_views, VertexFlags());

  for (int iteration = 0; iteration < s.config.iter_max; ++iteration) {
    PhaseTimes times;
    IterationRecord record;
    record.views.resize(n_views);
    auto start = Clock::now();
    begin_phase(progress, iteration, Phase::visibility, "find visibility\n");
    find_visibility(s, gl, show_overlay, progress);
    times.visibility = seconds_since(start);

    start = Clock::now();
    begin_phase(progress, iteration, Phase::colors, "Optimizing C...\n");
    if (cluster.distributed()) {
      s.record.unseen_vertices = estimate_colors_together(cluster, s);
    } else {
      // The viewing weights come from the poses and normals as the colours need them: the
      // poses do not change between the visibility and the colour phase.
      estimate_vertex_colors(s.V, s.N, s.poses, s.config.intrinsic_params, s.views,
                             s.visible_vertices_of_poses, s.C);
    }
    times.colors = seconds_since(start);

    start = Clock::now();
    begin_phase(progress, iteration, Phase::poses, "Optimizing T...\n");
    if (cluster.distributed())
      refine_poses_together(cluster, s, record, progress);
    else
      refine_poses(s, record, progress);
    times.poses = seconds_since(start);
    record.times = times;
    finish_iteration(s, iteration, std::move(record), progress);
  }
  progress.finish();
}

void begin_phase(Progress& progress, int iteration, Phase phase, const char* line) {
  progress.start_phase(iteration, phase);
  std::fputs(line, stdout);
  std::fflush(stdout);
}

void finish_iteration(RunState& s, int iteration, IterationRecord record, Progress& progress) {
  const PhaseTimes times = record.times;
  s.record.iterations.push_back(std::move(record));
  progress.end_iteration(times);
  if (!progress.enabled()) return;
  char line[160];
  std::snprintf(line, sizeof line,
                "velunor: iteration %d: visibility %.3f s, colours %.3f s, poses %.3f s, "
                "total %.3f s\n",
                iteration + 1, times.visibility, times.colors, times.poses,
                times.visibility + times.colors + times.poses);
  progress.message(line);
}

}  // namespace velunor
