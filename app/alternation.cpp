#include "app/alternation.h"

#include <chrono>
#include <cstdio>

#include "app/visibility_pass.h"
#include "color/vertex_colors.h"
#include "pose/refine_pose.h"
#include "render/depth_renderer.h"
#include "render/render_context.h"

namespace velunor {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

void run_alternation(RunState& s, DepthRenderer& renderer, RenderContext& context,
                     bool show_overlay) {
  const int n_views = static_cast<int>(s.poses.size());

  s.visible_vertices_of_poses.assign(n_views, VertexFlags());

  for (int iteration = 0; iteration < s.config.iter_max; ++iteration) {
    PhaseTimes times;
    auto start = Clock::now();
    std::printf("find visibility\n");
    find_visibility(s, renderer, context, show_overlay);
    times.visibility = seconds_since(start);

    start = Clock::now();
    std::printf("Optimizing C...\n");
    // The viewing weights come from the poses and normals as the colours need them: the
    // poses do not change between the visibility and the colour phase.
    estimate_vertex_colors(s.V, s.N, s.poses, s.config.intrinsic_params, s.views,
                           s.visible_vertices_of_poses, s.C);
    times.colors = seconds_since(start);

    start = Clock::now();
    std::printf("Optimizing T...\n");
    // Views are refined independently; their lines are kept per view and printed in view order.
    std::vector<std::string> logs(n_views);
#pragma omp parallel for schedule(dynamic, 1) if (s.V.rows() >= kParallelMinVertices)
    for (int i = 0; i < n_views; ++i) {
      refine_view_pose(s.V, s.C, s.visible_vertices_of_poses[i], s.views[i], s.poses[i],
                       s.config.intrinsic_params, s.config.iter_max_T, logs[i]);
    }
    for (int i = 0; i < n_views; ++i) std::printf("pose %d...\n%s", i, logs[i].c_str());
    std::fflush(stdout);
    times.poses = seconds_since(start);
    std::fprintf(stderr,
                 "velunor: iteration %d: visibility %.3f s, colours %.3f s, poses %.3f s, total "
                 "%.3f s\n",
                 iteration + 1, times.visibility, times.colors, times.poses,
                 times.visibility + times.colors + times.poses);
  }
}

}  // namespace velunor
