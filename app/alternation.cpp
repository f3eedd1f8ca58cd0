#include "app/alternation.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <opencv2/highgui.hpp>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "camera/frames.h"
#include "color/border_cut.h"
#include "color/overlay.h"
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

void show_view_overlay(int view, RunState& s, bool show) {
  draw_view_overlay(view, s.views, s.V, s.F, s.poses, s.visible_vertices_of_poses,
                    s.config.intrinsic_params);
  if (!show) return;
  cv::imshow("img", s.views[view].image_rgb);
  cv::waitKey(10);
}

int available_threads() {
#ifdef _OPENMP
  return omp_get_max_threads();
#else
  return 1;
#endif
}

// What follows view i's depth test: the border cut and the overlay. Touches only view i's data.
void cut_border_and_overlay(int i, RunState& s, bool show_overlay) {
  cut_border_vertices(s.V, s.poses[i], s.visible_vertices_of_poses[i], s.config.intrinsic_params,
                      s.width, s.height, 10);
  show_view_overlay(i, s, show_overlay);
}

// Everything of view i's visibility that follows the depth render, off the GL thread.
void finish_view_visibility(int i, RunState& s, const DepthCapture& capture) {
  std::vector<std::uint8_t> scratch;
  depth_test_vertices(s.V, capture, s.visible_vertices_of_poses[i], scratch);
  cut_border_and_overlay(i, s, false);
}

// The visibility phase: per view in order, depth render and test, border cut and overlay.
void find_visibility(RunState& s, DepthRenderer& renderer, RenderContext& context,
                     bool show_overlay) {
  const int n_views = static_cast<int>(s.poses.size());
  if (show_overlay || available_threads() < 2 || s.V.rows() < kParallelMinVertices) {
    for (int i = 0; i < n_views; ++i) {
      renderer.render_view_visibility(s.V, s.F, gl_view_from_cam_from_mesh(s.poses[i]),
                                      s.visible_vertices_of_poses[i]);
      context.swap_buffers();
      cut_border_and_overlay(i, s, show_overlay);
    }
    return;
  }
  // Nothing to show: the GL thread renders view i + 1 while other threads finish view i.
  // GL calls stay on the thread that owns the context (the master); views share no data.
#pragma omp parallel
#pragma omp master
  {
    for (int i = 0; i < n_views; ++i) {
      auto capture = std::make_shared<DepthCapture>();
      const bool rendered =
          renderer.render_view_capture(s.V, s.F, gl_view_from_cam_from_mesh(s.poses[i]), *capture);
      context.swap_buffers();
      if (!rendered) {
        // As render_view_visibility leaves them: no test, the flags as they were.
        cut_border_and_overlay(i, s, false);
        continue;
      }
#pragma omp task default(shared) firstprivate(i, capture)
      finish_view_visibility(i, s, *capture);
    }
#pragma omp taskwait
  }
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
