#include "app/visibility_pass.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <opencv2/highgui.hpp>

#include "app/log.h"
#include "app/run_environment.h"
#include "camera/frames.h"
#include "color/border_cut.h"
#include "color/overlay.h"
#include "numeric/parallel.h"
#include "render/render_context.h"

namespace velunor {

namespace {

// The place of the window "img", set before it opens; a width of 0 for none. The window is
// one per process, as the render window is.
struct ImageWindowPlace {
  int x = 0, y = 0, width = 0, height = 0;
  bool opened = false;
};

ImageWindowPlace& image_window_place() {
  static ImageWindowPlace place;
  return place;
}

// Opens "img" where it was placed. A scalable window rather than a scaled copy: the window
// holds the photograph's every pixel, so that enlarging it or saving from it loses nothing.
void open_image_window() {
  ImageWindowPlace& place = image_window_place();
  if (place.opened) return;
  place.opened = true;
  if (place.width <= 0) return;
  cv::namedWindow("img", cv::WINDOW_NORMAL | cv::WINDOW_KEEPRATIO | cv::WINDOW_GUI_EXPANDED);
  cv::resizeWindow("img", place.width, place.height);
  cv::moveWindow("img", place.x, place.y);
}

// Draws view `view`'s wireframe into its photograph and shows it in the "img" window. Only a
// run with a window does: nothing else looks at the drawn photograph.
void show_view_overlay(int view, Scene& scene, const Estimate& e) {
  draw_view_overlay(view, scene.views[view].image_rgb, scene.V, scene.F, e.poses[view],
                    e.visible[view], scene.cameras[view].K);
  open_image_window();
  cv::imshow("img", scene.views[view].image_rgb);
  cv::waitKey(10);
}

// What follows view i's depth test. Touches only view i's data.
void cut_border(int i, const Scene& scene, Estimate& e) {
  const ViewCamera& camera = scene.cameras[i];
  cut_border_vertices(scene.V, e.poses[i], e.visible[i], camera.K, camera.width, camera.height,
                      10);
}

// Sets `renderer` up for view i (its camera, planes, tolerance and origin) and returns the
// GL view matrix of its pose.
GLMatrix prepare_view(int i, const Scene& scene, const Estimate& e, DepthRenderer& renderer) {
  const SceneFrame& frame = scene.frame;
  const ViewCamera& camera = scene.cameras[i];
  const DepthRange range =
      frame.adapted ? view_depth_range(frame, view_depths(scene.V, e.poses[i], camera))
                    : DepthRange();
  renderer.set_camera(camera, range);
  renderer.set_tolerance(frame.length(kDepthTolerance));
  renderer.set_origin(frame.origin);
  return gl_view_from_cam_from_mesh(cam_from_recentred(e.poses[i], frame.origin));
}

// Everything of view i's visibility that follows the depth render, off the GL thread.
void finish_view_visibility(int i, const Scene& scene, Estimate& e, const DepthCapture& capture,
                            const DepthHook* hook) {
  std::vector<std::uint8_t> scratch;
  depth_test_vertices(scene.V, capture, e.visible[i], scratch);
  if (scene.tie_rows.rows() > 0) depth_test_vertices(scene.tie_rows, capture, e.tie_visible[i], scratch);
  if (hook != nullptr) (*hook)(i, capture);
  cut_border(i, scene, e);
}

// Every view drawn, tested and cut on one of several threads, each with a context of its own:
// llvmpipe draws on the thread that issues the draw, so one context keeps one core busy.
void find_visibility_on_workers(const Scene& scene, Estimate& e, DepthRendering& gl,
                                Progress& progress, const DepthHook* hook) {
  const int first = scene.block.first, end = scene.block.end;
  const int n_threads = 1 + static_cast<int>(gl.workers.size());
#pragma omp parallel num_threads(n_threads)
  {
    const int t = thread_index();
    // Thread 0 is the caller, whose context is current already.
    RenderContext& context = t == 0 ? gl.context : *gl.workers[t - 1].context;
    DepthRenderer& renderer = t == 0 ? gl.renderer : *gl.workers[t - 1].renderer;
    if (t > 0) context.make_current();
    DepthCapture capture;
#pragma omp for schedule(dynamic, 1)
    for (int i = first; i < end; ++i) {
      if (renderer.render_view_capture(scene.V, scene.F, prepare_view(i, scene, e, renderer),
                                       capture))
        finish_view_visibility(i, scene, e, capture, hook);
      else
        cut_border(i, scene, e);  // as a failed render leaves them: the flags as they were
      progress.view_done();
    }
    if (t > 0) context.release_current();
  }
}

}  // namespace

DepthRendering depth_rendering(RenderContext& context, DepthRenderer& renderer, bool headless,
                               int n_views, int width, int height) {
  DepthRendering gl{context, renderer, {}};
  const int threads = thread_count();
  if (!headless || threads < 2 || n_views < 2) return gl;
  std::string error;
  gl.workers = create_render_workers(std::min(threads, n_views) - 1, renderer.camera().intrinsics,
                                     width, height, context, error);
  if (gl.workers.empty())
    log_warning("views are drawn on one thread: " + error);
  return gl;
}

void find_visibility(Scene& scene, Estimate& e, DepthRendering& gl, bool show_overlay,
                     Progress& progress, const DepthHook* hook) {
  DepthRenderer& renderer = gl.renderer;
  RenderContext& context = gl.context;
  const int first = scene.block.first, end = scene.block.end;
  const bool parallel = thread_count() >= 2 && scene.V.rows() >= kParallelMinVertices;
  if (!show_overlay && parallel && !gl.workers.empty()) {
    find_visibility_on_workers(scene, e, gl, progress, hook);
    return;
  }
  if (show_overlay || !parallel) {
    for (int i = first; i < end; ++i) {
      if (hook != nullptr) {
        DepthCapture capture;
        const bool rendered =
            renderer.render_view_capture(scene.V, scene.F, prepare_view(i, scene, e, renderer), capture);
        context.swap_buffers();
        if (rendered) finish_view_visibility(i, scene, e, capture, hook);
        else cut_border(i, scene, e);
        if (show_overlay) show_view_overlay(i, scene, e);
        progress.view_done();
        continue;
      }
      renderer.render_view_visibility(scene.V, scene.F, prepare_view(i, scene, e, renderer),
                                      e.visible[i]);
      if (scene.tie_rows.rows() > 0) renderer.compute_visibility(scene.tie_rows, e.tie_visible[i]);
      context.swap_buffers();
      cut_border(i, scene, e);
      if (show_overlay) show_view_overlay(i, scene, e);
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
          renderer.render_view_capture(scene.V, scene.F, prepare_view(i, scene, e, renderer), *capture);
      context.swap_buffers();
      if (!rendered) {
        // As render_view_visibility leaves them: no test, the flags as they were.
        cut_border(i, scene, e);
        progress.view_done();
        continue;
      }
#pragma omp task default(shared) firstprivate(i, capture)
      {
        finish_view_visibility(i, scene, e, *capture, hook);
        progress.view_done();
      }
    }
#pragma omp taskwait
  }
}

void place_image_window(int x, int y, int width, int height) {
  ImageWindowPlace& place = image_window_place();
  place.x = x;
  place.y = y;
  place.width = width;
  place.height = height;
}

}  // namespace velunor
