#pragma once
// The alternation with the robust refinement and/or per-view exposure gains.

#include <string>

#include "app/cluster.h"
#include "app/progress.h"
#include "app/run_state.h"

namespace velunor {

struct DepthRendering;

// Pyramid levels of the robust mode when none are asked for, or fewer when the image cannot
// hold them.
inline constexpr int kDefaultPyramidLevels = 5;

struct RobustSettings {
  bool robust = false;    // coarse-to-fine robust refinement instead of the classic one
  bool exposure = false;  // per-view, per-channel colour gains
  int levels = 0;         // pyramid levels; 0: the default for the image size
};

// The default level count for an image of width x height.
int default_pyramid_levels(int width, int height);

// Empty when an image of width x height holds `levels` pyramid levels (the coarsest keeps 16
// pixels on the shorter side), else the usage message that says why not.
std::string pyramid_levels_problem(int levels, int width, int height);

// Runs state.config.iter_max outer iterations on mesh-to-camera poses, printing the same kinds
// of lines as the classic alternation ("find visibility", "Optimizing C...",
// "Optimizing T...", "pose %d..." with "aita:= %f" and "%d %f" lines). Robust mode: vertices
// near depth edges left out, colours as a weighted outlier-resistant mean, poses refined
// coarse to fine by robust Levenberg-Marquardt on SE(3), the views' common motion held to
// their start poses. With exposure: gains estimated after every colour estimate and used in
// colours and residuals; they are left in state.gains (views x 3, image channel order) and
// reported on standard error.
// In a run spread over processes (robust mode without exposure) each process refines its own
// views, the colours go through estimate_robust_colors_together and process 0 prints.
void run_robust_alternation(RunState& state, Cluster& cluster, const RobustSettings& settings,
                            DepthRendering& gl, bool show_overlay, Progress& progress);

}  // namespace velunor
