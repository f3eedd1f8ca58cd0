#pragma once
// The alternation of visibility, colour estimation and pose refinement.

#include "app/run_state.h"

namespace velunor {

class DepthRenderer;
class RenderContext;

// Per-phase wall times of one outer iteration, in seconds.
struct PhaseTimes {
  double visibility = 0;
  double colors = 0;
  double poses = 0;
};

// Runs state.config.iter_max outer iterations on mesh-to-camera poses. `show_overlay` shows
// every view with its overlay in the window "img" for 10 ms (the overlay is drawn either way).
// Progress goes to standard output, per-iteration timings to standard error.
void run_alternation(RunState& state, DepthRenderer& renderer, RenderContext& context,
                     bool show_overlay);

}  // namespace velunor
