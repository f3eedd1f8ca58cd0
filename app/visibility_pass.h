#pragma once
// The visibility phase of an outer iteration: per view, depth render, depth test, border cut
// and overlay.

#include <functional>

#include "app/progress.h"
#include "app/run_state.h"
#include "render/depth_renderer.h"

namespace velunor {

class RenderContext;

// Called with a view's index and the depth render its depth test used, once per view and
// possibly on another thread than the caller's (views share no data).
using DepthHook = std::function<void(int view, const DepthCapture& capture)>;

// Sets the visibility flags of the views of this process (state.first_view .. end_view) from
// their poses, in view order: depth render and test,
// border cut of 10 pixels, overlay (shown for 10 ms in the window "img" when `show_overlay`).
// When `hook` is given it sees each view's depth render; views whose render fails get no call.
// `progress` hears of every view done.
void find_visibility(RunState& s, DepthRenderer& renderer, RenderContext& context,
                     bool show_overlay, Progress& progress, const DepthHook* hook = nullptr);

}  // namespace velunor
