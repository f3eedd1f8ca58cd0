#include "app/alternation.h"

#include <algorithm>
#include <chrono>

#include "app/color_phase.h"
#include "app/exchange.h"
#include "app/feature_tracks.h"
#include "app/log.h"
#include "app/pose_guard.h"
#include "app/pose_phase.h"
#include "app/run_environment.h"
#include "app/standard_output.h"
#include "app/visibility_extras.h"
#include "app/visibility_pass.h"
#include "pose/pose_change.h"
#include "geometry/inside_mesh.h"
#include "app/byte_pack.h"

namespace velunor {
namespace {

using Clock = std::chrono::steady_clock;

// The parts of a mode.
struct ModeParts {
  std::unique_ptr<VisibilityExtras> visibility;
  std::unique_ptr<ColorPhase> colors;
  std::unique_ptr<PoseRefiner> poses;
  int levels = 1;  // pyramid levels the parts work on
};

ModeParts mode_parts(const AlternationOptions& options, const Scene& scene) {
  ModeParts parts;
  if (options.refine == RefineMode::none) {
    parts.visibility = no_visibility_extras();
    parts.colors = std::make_unique<ColorPhase>(plain_mean_colors(), options.exposure);
    parts.poses = fixed_poses();
    return parts;
  }
  const bool robust = options.refine == RefineMode::robust;
  if (!robust) {
    parts.visibility = no_visibility_extras();
    parts.colors = std::make_unique<ColorPhase>(plain_mean_colors(), options.exposure);
    parts.poses = classic_refiner(options.pose_iterations, options.tie_point_weight);
    return parts;
  }
  parts.levels = options.levels > 0
                     ? options.levels
                     : default_pyramid_levels(scene.min_width(), scene.min_height());
  parts.visibility = depth_edge_marks(scene.n_views(), scene.frame);
  parts.colors = std::make_unique<ColorPhase>(robust_mean_colors(), options.exposure);
  parts.poses = robust_refiner(options.pose_iterations, parts.levels, *parts.colors,
                               options.tie_point_weight);
  return parts;
}

// Starts `phase` of outer iteration `iteration` (from 0) on `progress` and writes its line to
// standard output at once, so that a pipe sees it.
void begin_phase(Progress& progress, int iteration, Phase phase, const char* line) {
  progress.start_phase(iteration, phase);
  write_standard_output(line);
}

void report_times(int iteration, const PhaseTimes& times) {
  log_detail(format("iteration %d: visibility %.3f s, colours %.3f s, poses %.3f s, total %.3f s",
                    iteration + 1, times.visibility, times.colors, times.poses,
                    times.visibility + times.colors + times.poses));
}

void report_gains(const Eigen::MatrixXd& gains) {
  for (Eigen::Index i = 0; i < gains.rows(); ++i)
    log_note(format("exposure: view %ld gains red %.4f green %.4f blue %.4f",
                    static_cast<long>(i), gains(i, 2), gains(i, 1), gains(i, 0)));
}

// After the first visibility pass of a run without tie points: a mesh in other units than the
// poses puts the cameras inside it, and the run would end with nothing but rising residuals.
void warn_if_inside_mesh(const PhaseInputs& in, const Estimate& e) {
  const Scene& scene = in.scene;
  BytePacker packed;
  for (int i = scene.block.first; i < scene.block.end; ++i)
    packed.put(view_facing(scene.V, scene.N, e.visible[i], e.poses[i]));
  std::vector<ViewFacing> views;
  for (const std::string& part : in.cluster.all_gather(packed.take())) {
    ByteReader reader(part);
    for (std::size_t k = 0; k < part.size() / sizeof(ViewFacing); ++k)
      views.push_back(reader.get<ViewFacing>());
  }
  Eigen::Matrix3Xd centres(3, scene.n_views());
  for (int i = 0; i < scene.n_views(); ++i)
    centres.col(i) = camera_centre(e.poses[static_cast<std::size_t>(i)]);
  const std::string problem =
      inside_mesh_problem(views, centres, scene.V.colwise().minCoeff().transpose(),
                          scene.V.colwise().maxCoeff().transpose());
  if (!problem.empty() && in.cluster.rank() == 0) log_warning(problem);
}

}  // namespace

int default_pyramid_levels(int width, int height) {
  return std::max(1, std::min(kDefaultPyramidLevels, max_pyramid_levels(width, height, 16)));
}

std::string pyramid_levels_problem(int levels, int width, int height) {
  const int most = max_pyramid_levels(width, height, 16);
  if (levels >= 1 && levels <= most) return "";
  return "--levels " + std::to_string(levels) + ": images of " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels hold at most " + std::to_string(most) +
         " pyramid levels (the coarsest keeps 16 pixels on the shorter side)";
}

AlternationOptions alternation_options(const CommandLine& line, const RunConfig& config) {
  AlternationOptions options;
  // Without a refinement a second pass would find what the first found.
  options.iterations = line.refine == RefineMode::none ? 1 : config.iter_max;
  options.pose_iterations = config.iter_max_T;
  options.refine = line.refine;
  options.exposure = line.exposure;
  options.levels = line.levels;
  options.tie_point_weight = line.tie_point_weight.value_or(kDefaultTiePointWeight);
  options.feature_tracks = line.feature_tracks;
  return options;
}

std::string AlternationOptions::check(int width, int height) const {
  if (refine == RefineMode::robust && levels > 0)
    return pyramid_levels_problem(levels, width, height);
  return "";
}

void run_alternation(Scene& scene, Estimate& e, const AlternationOptions& options,
                     AlternationTools& tools, RunRecord& record) {
  const int n_views = scene.n_views();
  Cluster& cluster = tools.cluster;
  Progress& progress = tools.progress;
  ModeParts parts = mode_parts(options, scene);
  e.visible.assign(n_views, VertexFlags());
  // A weight of 0 turns the tie points off altogether: the run is the one without them.
  if (options.tie_point_weight <= 0.0) scene.ties = TiePoints();
  record.tie_point_weight = scene.ties.empty() ? 0.0 : options.tie_point_weight;
  prepare_tie_rows(scene);
  e.tie_visible.assign(scene.ties.empty() ? 0 : n_views, VertexFlags());
  if (options.exposure) e.gains = Eigen::MatrixXd::Ones(n_views, 3);
  parts.poses->prepare(scene, e);
  const Poses start_poses = e.poses;

  Pyramids pyramids(n_views);
  for (int i = scene.block.first; i < scene.block.end; ++i) {
    const View& view = scene.views[i];
    pyramids[i] = build_image_pyramid(view, scene.cameras[i].K, parts.levels);
  }
  std::vector<VertexFlags> trusted(n_views);
  const PhaseInputs in{cluster, scene, pyramids, trusted};
  // Tracks need every view's photograph, which only a run of one process holds.
  const bool find_tracks = options.feature_tracks && scene.ties.empty() &&
                           parts.poses->moves_poses() && cluster.size() == 1 && n_views > 1;
  std::unique_ptr<FeatureTracks> tracks;
  if (options.feature_tracks && !find_tracks && cluster.rank() == 0) {
    const char* why = "it needs two views or more";
    if (!scene.ties.empty()) why = "the model's tie points anchor the poses";
    else if (cluster.size() > 1) why = "no process of a run of several holds every photograph";
    else if (!parts.poses->moves_poses()) why = "--refine none moves no pose";
    log_warning(std::string("--feature-tracks is ignored: ") + why);
  }

  for (int iteration = 0; iteration < options.iterations; ++iteration) {
    IterationRecord it;
    it.views.resize(n_views);
    auto start = Clock::now();
    begin_phase(progress, iteration, Phase::visibility, "find visibility\n");
    find_visibility(scene, e, tools.gl, tools.show_overlay, progress,
                    parts.visibility->depth_hook());
    parts.visibility->trusted_vertices(scene, e, trusted);
    if (iteration == 0 && scene.ties.empty() && scene.V.rows() > 0) warn_if_inside_mesh(in, e);
    if (find_tracks && iteration == 0) tracks = std::make_unique<FeatureTracks>(scene, e);
    it.times.visibility = seconds_since(start);

    start = Clock::now();
    begin_phase(progress, iteration, Phase::colors, "Optimizing C...\n");
    parts.colors->update(in, e, 0, 1, true);
    it.times.colors = seconds_since(start);

    if (parts.poses->moves_poses()) {
      start = Clock::now();
      begin_phase(progress, iteration, Phase::poses, "Optimizing T...\n");
      const Poses before = e.poses;
      std::vector<RefineSummary> summaries(n_views);
      PoseLines lines(n_views, scene.block, cluster.rank() == 0);
      parts.poses->refine(in, e, lines, summaries, progress);
      for (int i = scene.block.first; i < scene.block.end; ++i) {
        it.views[i].refine = summaries[i];
        it.views[i].rotation_change_deg = rotation_change_degrees(before[i], e.poses[i]);
        it.views[i].centre_change = camera_centre_change(before[i], e.poses[i]);
      }
      lines.gather(cluster, e.poses, it.views);
      // After the photographs have placed the views, the tracks correct them against each
      // other (as tie terms inside the refinements, with points fixed for the phase, they
      // held the set where it was and slowed the convergence).
      if (tracks) {
        tracks->adjust(scene, e);
        // The phase's move includes the adjustment's (a run with tracks is one process).
        for (int i = 0; i < n_views; ++i) {
          it.views[i].rotation_change_deg = rotation_change_degrees(before[i], e.poses[i]);
          it.views[i].centre_change = camera_centre_change(before[i], e.poses[i]);
        }
      }
      it.times.poses = seconds_since(start);
    } else {
      // No refinement: the iteration has no per-view figures to report.
      it.views.clear();
      record.poses_as_given = true;
    }

    progress.end_iteration(it.times);
    if (progress.enabled()) report_times(iteration, it.times);
    record.iterations.push_back(std::move(it));
  }
  progress.finish();
  if (tracks) record.feature_tracks = tracks->record();
  record.coarse_levels = parts.poses->coarse_level_check();
  if (parts.poses->recolor_at_end() && options.iterations > 0 && n_views > 0) {
    parts.colors->update(in, e, 0, 1, true);
    if (parts.poses->keeps_no_worse() && keep_poses_no_worse(in, start_poses, e, record))
      parts.colors->update(in, e, 0, 1, true);
  }
  // Where the model's tie points can judge a view, they do: a view whose tie points
  // reproject worse than at its start gets its start pose back, whatever the photograph says.
  // A view that ran off, far further than the others moved, is named; where the run may
  // hold the start poses (robust mode, or tie points judging the others) it gets its start
  // pose back. The classic refinement of a run without tie points keeps its poses as refined.
  if (parts.poses->moves_poses() && options.iterations > 0 && n_views > 0) {
    bool reset = !scene.ties.empty() && keep_tie_points_no_worse(scene, start_poses, e, record);
    const bool restore = parts.poses->keeps_no_worse() || !scene.ties.empty();
    reset = keep_moves_in_line(scene, start_poses, e, record, restore) || reset;
    if (reset) parts.colors->update(in, e, 0, 1, true);
  }
  e.seen = seen_together(cluster, e.visible, scene.V.rows());
  record.unseen_vertices = std::count(e.seen.begin(), e.seen.end(), false);
  if (options.iterations > 0) record.seen_per_view = count_seen_per_view_together(cluster, e.visible);
  for (std::size_t i = 0; i < e.gain_fits.size(); ++i)
    if (e.gain_fits[i] != GainFit::fitted)
      record.gain_fallbacks.push_back({static_cast<int>(i), gain_fit_reason(e.gain_fits[i])});
  if (options.exposure && cluster.rank() == 0) report_gains(e.gains);
}

}  // namespace velunor
