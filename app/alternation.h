#pragma once
// The alternation of visibility, colours and poses: one loop for every mode, each mode a set
// of parts (visibility extras, colour estimator, pose refiner) plugged into it.

#include <string>

#include "app/cluster.h"
#include "app/command_line.h"
#include "app/progress.h"
#include "app/run_data.h"
#include "app/run_record.h"
#include "io/run_config.h"

namespace velunor {

struct DepthRendering;

// Pyramid levels of the robust mode when none are asked for, or fewer when the image cannot
// hold them.
inline constexpr int kDefaultPyramidLevels = 5;

// The default level count for an image of width x height.
int default_pyramid_levels(int width, int height);

// Empty when an image of width x height holds `levels` pyramid levels (the coarsest keeps 16
// pixels on the shorter side), else the usage message that says why not.
std::string pyramid_levels_problem(int levels, int width, int height);

struct AlternationOptions {
  int iterations = 3;        // outer iterations
  int pose_iterations = 20;  // pose-refinement iterations per view and outer iteration
  RefineMode refine = RefineMode::classic;
  bool exposure = false;  // per-view, per-channel colour gains
  int levels = 0;         // pyramid levels of the robust mode; 0: the default for the images
  double tie_point_weight = kDefaultTiePointWeight;  // 0: tie points do not anchor the poses
  bool feature_tracks = false;  // tie points from matched features where the input has none

  // Empty when the options can run on images of width x height, else why not.
  std::string check(int width, int height) const;
};

// The alternation a run's command line and configuration ask for.
AlternationOptions alternation_options(const CommandLine& line, const RunConfig& config);

// What the alternation uses besides the scene and the estimate.
struct AlternationTools {
  Cluster& cluster;
  DepthRendering& gl;
  Progress& progress;
  bool show_overlay = false;  // each view with its overlay in the window "img" for 10 ms
};

// Runs options.iterations outer iterations on estimate (poses mesh to camera) over the views
// of this process (scene.block); afterwards the estimate is the same on every process. Per
// iteration: "find visibility", "Optimizing C...", "Optimizing T..." and each view's
// refinement lines ("pose i..." and the refiner's own) on standard output, in view order,
// as soon as they are final; progress and phase timings on standard error. Classic mode:
// plain mean colours and damped Gauss-Newton, the colours that go out those the last
// refinement used. Robust mode: vertices near depth edges give no colour, outlier-resistant
// weighted colours, poses coarse to fine by robust Levenberg-Marquardt, the colours that go
// out those of the refined poses. With exposure, per-view gains fitted before every colour
// estimate at full scale and reported on standard error. Without a refinement (none): one
// iteration of visibility and plain mean colours, no "Optimizing T..." and no pose moved, its
// record without views. Each iteration's figures are
// appended to `record`, and the vertices no view sees to record.unseen_vertices.
void run_alternation(Scene& scene, Estimate& estimate, const AlternationOptions& options,
                     AlternationTools& tools, RunRecord& record);

}  // namespace velunor
