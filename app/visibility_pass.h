#pragma once
// The visibility phase of an outer iteration: per view, depth render, depth test, border cut
// and overlay.

#include <functional>
#include <vector>

#include "app/progress.h"
#include "app/run_data.h"
#include "render/depth_renderer.h"
#include "render/render_workers.h"

namespace velunor {

// The GL side of the phase: the run's context (current on the calling thread) and renderer,
// and the workers, whose contexts draw further views at the same time in a headless run.
struct DepthRendering {
  RenderContext& context;
  DepthRenderer& renderer;
  std::vector<RenderWorker> workers;  // none: views are drawn on the calling thread alone
};

// The GL side for a run's visibility phases, for renders of up to width x height: in a
// headless run with more than one thread and
// view, a worker per further thread (no more than views). When the driver gives no further
// context the views are drawn on the caller's thread alone, with a warning on standard error.
DepthRendering depth_rendering(RenderContext& context, DepthRenderer& renderer, bool headless,
                               int n_views, int width, int height);

// Called with a view's index and the depth render its depth test used, once per view and
// possibly on another thread than the caller's (views share no data).
using DepthHook = std::function<void(int view, const DepthCapture& capture)>;

// Sets estimate.visible of the views of this process (scene.block) from their poses, in view
// order: depth render and test, border cut of 10 pixels and, when
// `show_overlay`, the overlay drawn into the view's photograph and shown for 10 ms in the
// window "img" (a headless run draws none: no one would see it).
// When `hook` is given it sees each view's depth render; views whose render fails get no call.
// `progress` hears of every view done.
void find_visibility(Scene& scene, Estimate& estimate, DepthRendering& gl, bool show_overlay,
                     Progress& progress, const DepthHook* hook = nullptr);

// Where the window "img" goes when it first opens: top-left corner (x, y) and width x height
// on the screen. The photograph keeps all its pixels; the window shows it scaled to that
// size, aspect kept, and can be enlarged to see it whole. Unset, the window takes the
// photograph's size at (0, 0).
void place_image_window(int x, int y, int width, int height);

}  // namespace velunor
