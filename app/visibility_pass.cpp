#include "app/visibility_pass.h"

#include <memory>
#include <opencv2/highgui.hpp>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "camera/frames.h"
#include "color/border_cut.h"
#include "color/overlay.h"
#include "render/render_context.h"

namespace velunor {

namespace {

void show_view_overlay_window(int view, RunState& s) {
  cv::imshow("img", s.views[view].image_rgb);
  cv::waitKey(10);
}

void show_view_overlay(int view, RunState& s, bool show) {
  draw_view_overlay(view, s.views, s.V, s.F, s.poses, s.visible_vertices_of_poses,
                    s.config.intrinsic_params);
  if (show) show_view_overlay_window(view, s);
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
void finish_view_visibility(int i, RunState& s, const DepthCapture& capture,
                            const DepthHook* hook) {
  std::vector<std::uint8_t> scratch;
  depth_test_vertices(s.V, capture, s.visible_vertices_of_poses[i], scratch);
  if (hook != nullptr) (*hook)(i, capture);
  cut_border_and_overlay(i, s, false);
}

}  // namespace

void find_visibility(RunState& s, DepthRenderer& renderer, RenderContext& context,
                     bool show_overlay, Progress& progress, const DepthHook* hook) {
  const int first = s.first_view, end = s.end_view;
  if (show_overlay || available_threads() < 2 || s.V.rows() < kParallelMinVertices) {
    for (int i = first; i < end; ++i) {
      if (hook != nullptr) {
        DepthCapture capture;
        const bool rendered =
            renderer.render_view_capture(s.V, s.F, gl_view_from_cam_from_mesh(s.poses[i]), capture);
        context.swap_buffers();
        if (rendered) finish_view_visibility(i, s, capture, hook);
        else cut_border_and_overlay(i, s, false);
        if (show_overlay) show_view_overlay_window(i, s);
        progress.view_done();
        continue;
      }
      renderer.render_view_visibility(s.V, s.F, gl_view_from_cam_from_mesh(s.poses[i]),
                                      s.visible_vertices_of_poses[i]);
      context.swap_buffers();
      cut_border_and_overlay(i, s, show_overlay);
      progress.view_done();
    }
    return;
  }
  // Nothing to show: the GL thread renders view i + 1 while other threads finish view i.
  // GL calls stay on the thread that owns the context (the master); views share no data.
#pragma omp parallel
#pragma omp master
  {
    for (int i = first; i < end; ++i) {
      auto capture = std::make_shared<DepthCapture>();
      const bool rendered =
          renderer.render_view_capture(s.V, s.F, gl_view_from_cam_from_mesh(s.poses[i]), *capture);
      context.swap_buffers();
      if (!rendered) {
        // As render_view_visibility leaves them: no test, the flags as they were.
        cut_border_and_overlay(i, s, false);
        progress.view_done();
        continue;
      }
#pragma omp task default(shared) firstprivate(i, capture)
      {
        finish_view_visibility(i, s, *capture, hook);
        progress.view_done();
      }
    }
#pragma omp taskwait
  }
}

}  // namespace velunor
