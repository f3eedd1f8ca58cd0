#include "app/robust_alternation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/alternation.h"
#include "app/ordered_view_printer.h"
#include "app/shared_phases.h"
#include "app/shared_robust_colors.h"
#include "app/visibility_pass.h"
#include "color/depth_edges.h"
#include "color/robust_colors.h"
#include "image/image_pyramid.h"
#include "numeric/parallel.h"
#include "pose/pose_change.h"
#include "pose/refine_pose.h"
#include "pose/refine_pose_robust.h"
#include "pose/robust_residual.h"
#include "pose/se3.h"
#include "render/depth_renderer.h"

namespace velunor {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A depth step larger than this (mesh units) is an occlusion or silhouette edge.
constexpr double kDepthJump = 0.02;
// Vertices this close to such an edge (pixels of the full image) give that view no colour.
constexpr int kEdgeRadius = 4;
// Threshold of the robust fit of the gains to the colours, colour units.
constexpr double kGainThreshold = 0.15;
// Rounds of colours and poses at each coarse level: at most this many, fewer once no view
// moves by more than kSettledPixels pixels of the level in a round.
constexpr int kCoarseRounds = 8;
constexpr double kSettledPixels = 0.02;
// About this many vertices of the mesh take part at a coarse level.
constexpr long kCoarseVertices = 4000;

// Coarse levels use every stride-th vertex: a level-l pixel covers 4^l full-scale pixels.
long level_stride(int level, Eigen::Index vertices) {
  const long most = std::max(1L, static_cast<long>(vertices) / kCoarseVertices);
  return level == 0 ? 1 : std::min(1L << std::min(2 * level, 30), most);
}

// The views as the colour estimate sees them at pyramid level `level`.
std::vector<ColorView> color_views(const RunState& s,
                                   const std::vector<std::vector<PyramidLevel>>& pyramids,
                                   int level) {
  std::vector<ColorView> views(s.poses.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    const std::vector<PyramidLevel>& pyramid = pyramids[i];
    views[i].pose = s.poses[i];
    if (pyramid.empty()) continue;  // no image: the view gives no samples
    const PyramidLevel& l = pyramid[std::min<std::size_t>(level, pyramid.size() - 1)];
    views[i].level = &l;
    if (s.gains.rows() == static_cast<Eigen::Index>(views.size()))
      views[i].gains = s.gains.row(static_cast<Eigen::Index>(i)).transpose();
  }
  return views;
}

// The colours of the current poses at `level`; at the finest level with exposure on, the
// gains first. Robust mode: weighted, outliers left out, from the views that see the vertex away from
// their depth edges (`color_flags`). Classic mode keeps the plain mean over the views that
// see a vertex. Only rows that are multiples of `stride` are set.
void estimate_colors(Cluster& cluster, RunState& s,
                     const std::vector<std::vector<PyramidLevel>>& pyramids,
                     const std::vector<VertexFlags>& color_flags, int level, bool exposure,
                     bool robust, long stride = 1) {
  RobustColorOptions options;
  options.stride = stride;
  options.weighted = options.reject_outliers = robust;
  const std::vector<VertexFlags>& used = robust ? color_flags : s.visible_vertices_of_poses;
  if (exposure && level == 0 && cluster.distributed())
    estimate_exposure_gains_together(cluster, s.V, color_views(s, pyramids, 0), used,
                                     kGainThreshold, s.gains);
  else if (exposure && level == 0)
    estimate_exposure_gains(s.V, color_views(s, pyramids, 0), used, kGainThreshold, s.gains);
  if (cluster.distributed())
    estimate_robust_colors_together(cluster, s.V, s.N, color_views(s, pyramids, level), used,
                                    s.visible_vertices_of_poses, s.C, options);
  else
    estimate_robust_colors(s.V, s.N, color_views(s, pyramids, level), used,
                           s.visible_vertices_of_poses, s.C, options);
}

// The classic refinement of this process's views, against colours times the view's gains.
// Each view's lines go to `printer` when given, else to logs[view].
void refine_classic(RunState& s, OrderedViewPrinter* printer, std::vector<std::string>& logs,
                    std::vector<RefineSummary>& summaries, Progress& progress) {
  const Intrinsics& K = s.config.intrinsic_params;
#pragma omp parallel for schedule(dynamic, 1) if (s.V.rows() >= kParallelMinVertices)
  for (int i = s.first_view; i < s.end_view; ++i) {
    Eigen::MatrixXd C = s.C;
    if (s.gains.rows() > i)
      for (int c = 0; c < 3; ++c) C.col(c) *= s.gains(i, c);
    refine_view_pose(s.V, C, s.visible_vertices_of_poses[i], s.views[i], s.poses[i],
                     {K, s.config.iter_max_T}, printer ? printer->log(i) : logs[i], &summaries[i]);
    if (printer) printer->view_done(i);
    progress.view_done();
  }
}

// The vertices view i sees (3 x k) whose index is a multiple of `stride`, and their target
// colours (gains applied).
void gather_view(const RunState& s, int i, long stride, Eigen::Matrix3Xd& points,
                 Eigen::Matrix3Xd& colors) {
  const VertexFlags& visible = s.visible_vertices_of_poses[static_cast<std::size_t>(i)];
  long kept = 0;
  for (std::size_t v = 0; v < visible.size(); v += static_cast<std::size_t>(stride))
    kept += visible[v] ? 1 : 0;
  points.resize(3, kept);
  colors.resize(3, kept);
  Eigen::Vector3d gain = Eigen::Vector3d::Ones();
  if (s.gains.rows() > i) gain = s.gains.row(i).transpose();
  long k = 0;
  for (std::size_t v = 0; v < visible.size(); v += static_cast<std::size_t>(stride)) {
    if (!visible[v]) continue;
    const Eigen::Index row = static_cast<Eigen::Index>(v);
    points.col(k) = s.V.row(row).transpose();
    colors.col(k) = s.C.row(row).transpose().cwiseProduct(gain);
    ++k;
  }
}

void report_gains(const Eigen::MatrixXd& gains) {
  for (Eigen::Index i = 0; i < gains.rows(); ++i)
    std::fprintf(stderr, "velunor: exposure: view %ld gains red %.4f green %.4f blue %.4f\n",
                 static_cast<long>(i), gains(i, 2), gains(i, 1), gains(i, 0));
}

// The robust refinement of every view, coarse to fine. Each level starts (in every round)
// from colours estimated on that level's images, so that a coarse image is compared with
// colours as blurred as itself; the coarse levels run a few rounds because those colours
// come from poses that are still far off.
void refine_robust(Cluster& cluster, RunState& s,
                   const std::vector<std::vector<PyramidLevel>>& pyramids,
                   const std::vector<VertexFlags>& color_flags, int levels,
                   std::vector<std::string>& logs, std::vector<RefineSummary>& summaries,
                   Progress& progress) {
  const int n_views = static_cast<int>(s.poses.size());
  std::vector<int> step_index(n_views, 0);
  RobustRefineOptions options;
  options.max_iterations = s.config.iter_max_T;
  const Poses incoming = s.poses;
  for (int level = levels - 1; level >= 0; --level) {
    const long stride = level_stride(level, s.V.rows());
    const int rounds = level > 0 ? kCoarseRounds : 1;
    options.loss = loss_for_level(level);
    for (int round = 0; round < rounds; ++round) {
      if (levels > 1)
        estimate_colors(cluster, s, pyramids, color_flags, level, false, true, stride);
      const Poses before = s.poses;
#pragma omp parallel for schedule(dynamic, 1) if (s.V.rows() >= kParallelMinVertices)
      for (int i = s.first_view; i < s.end_view; ++i) {
        if (pyramids[i].empty()) continue;
        const int l = std::min(level, static_cast<int>(pyramids[i].size()) - 1);
        Eigen::Matrix3Xd points, colors;
        gather_view(s, i, stride, points, colors);
        refine_pose_at_level(points, colors, pyramids[i][static_cast<std::size_t>(l)], options,
                             s.poses[i], step_index[i], logs[i], summaries[i]);
      }
      // How far the views moved, in pixels of this level: rotation by the focal length,
      // translation by it over the mesh's distance from the camera.
      double moved = 0;
      for (int i = s.first_view; i < s.end_view; ++i) {
        if (pyramids[i].empty()) continue;
        const int l = std::min(level, static_cast<int>(pyramids[i].size()) - 1);
        const double f = pyramids[i][static_cast<std::size_t>(l)].K.fx;
        const Twist d = se3_log(Rigid3d(s.poses[i]) * Rigid3d(before[i]).inverse());
        const double depth = std::max(s.poses[i].topRightCorner<3, 1>().norm(), 1e-3);
        moved = std::max(moved, f * (d.tail<3>().norm() + d.head<3>().norm() / depth));
      }
      if (cluster.distributed()) moved = largest_together(cluster, moved);
      if (moved < kSettledPixels) break;
    }
  }
  // The summary's errors are both taken at the finest level under the colours the last
  // round left, at the incoming pose and at the pose returned, so that they compare; they are
  // sums over the visible vertices, as the classic refinement gives them.
#pragma omp parallel for schedule(dynamic, 1) if (s.V.rows() >= kParallelMinVertices)
  for (int i = s.first_view; i < s.end_view; ++i) {
    if (pyramids[i].empty()) continue;
    Eigen::Matrix3Xd points, colors;
    gather_view(s, i, 1, points, colors);
    std::vector<double> lengths;
    residual_lengths(points, colors, pyramids[i][0], Rigid3d(incoming[i]), lengths);
    double start = 0;
    for (double e : lengths) start += e;
    residual_lengths(points, colors, pyramids[i][0], Rigid3d(s.poses[i]), lengths);
    double end = 0;
    for (double e : lengths) end += e;
    summaries[i].error_start = start;
    summaries[i].error_end = end;
    summaries[i].visible = static_cast<int>(points.cols());
  }
  for (int i = s.first_view; i < s.end_view; ++i) progress.view_done();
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

void run_robust_alternation(RunState& s, Cluster& cluster, const RobustSettings& settings,
                            DepthRendering& gl, bool show_overlay, Progress& progress) {
  const int n_views = static_cast<int>(s.poses.size());
  const Intrinsics K = s.config.intrinsic_params;
  int levels = 1;
  if (settings.robust)
    levels = settings.levels > 0 ? settings.levels : default_pyramid_levels(s.width, s.height);
  s.visible_vertices_of_poses.assign(n_views, VertexFlags());
  if (settings.exposure) s.gains = Eigen::MatrixXd::Ones(n_views, 3);

  // Increments on SE(3) need rigid poses.
  if (settings.robust)
    for (Eigen::Matrix4d& pose : s.poses) pose = nearest_rigid(pose).matrix();

  std::vector<std::vector<PyramidLevel>> pyramids(n_views);
  for (int i = s.first_view; i < s.end_view; ++i)
    pyramids[i] = build_image_pyramid(s.views[i], K, levels);

  // Per view, the vertices it sees away from its depth edges: those give colours. The
  // residual keeps the rest, for the outline against the background is what holds the views
  // in place on the surface.
  std::vector<cv::Mat> edge_masks(n_views);
  const DepthHook hook = [&](int view, const DepthCapture& capture) {
    edge_masks[view] = depth_edge_mask(capture.depth, capture.viewport[2], capture.viewport[3],
                                       capture.z_near, capture.z_far, kDepthJump, kEdgeRadius);
  };
  std::vector<VertexFlags> color_flags(n_views);

  for (int iteration = 0; iteration < s.config.iter_max; ++iteration) {
    IterationRecord record;
    record.views.resize(n_views);
    auto start = Clock::now();
    begin_phase(progress, iteration, Phase::visibility, "find visibility\n");
    for (cv::Mat& mask : edge_masks) mask.release();
    find_visibility(s, gl, show_overlay, progress,
                    settings.robust ? &hook : nullptr);
    for (int i = s.first_view; i < s.end_view; ++i) {
      color_flags[i] = s.visible_vertices_of_poses[i];
      if (settings.robust && !edge_masks[i].empty())
        clear_vertices_on_mask(s.V, s.poses[i], K, edge_masks[i], color_flags[i]);
    }
    record.times.visibility = seconds_since(start);

    start = Clock::now();
    begin_phase(progress, iteration, Phase::colors, "Optimizing C...\n");
    estimate_colors(cluster, s, pyramids, color_flags, 0, settings.exposure, settings.robust);
    record.times.colors = seconds_since(start);

    start = Clock::now();
    begin_phase(progress, iteration, Phase::poses, "Optimizing T...\n");
    const Poses before = s.poses;
    std::vector<RefineSummary> summaries(n_views);
    // The levels interleave the views, so their lines are printed once all are done.
    std::vector<std::string> logs(n_views);
    if (settings.robust) {
      refine_robust(cluster, s, pyramids, color_flags, levels, logs, summaries, progress);
    } else {
      // Views finish in any order; one process prints each as soon as those before it are done.
      OrderedViewPrinter printer(n_views);
      refine_classic(s, cluster.distributed() ? nullptr : &printer, logs, summaries, progress);
    }
    for (int i = s.first_view; i < s.end_view; ++i) {
      record.views[i].refine = summaries[i];
      record.views[i].rotation_change_deg = rotation_change_degrees(before[i], s.poses[i]);
      record.views[i].centre_change = camera_centre_change(before[i], s.poses[i]);
    }
    if (cluster.distributed()) {
      gather_refined_views(cluster, s, record, logs);
    } else if (settings.robust) {
      for (int i = 0; i < n_views; ++i) std::printf("pose %d...\n%s", i, logs[i].c_str());
      std::fflush(stdout);
    }
    record.times.poses = seconds_since(start);
    finish_iteration(s, iteration, std::move(record), progress);
  }
  progress.finish();
  // The colours that go out are those of the refined poses (robust mode; classic keeps the
  // colours its last refinement used, as the plain run does).
  if (settings.robust && s.config.iter_max > 0 && n_views > 0)
    estimate_colors(cluster, s, pyramids, color_flags, 0, settings.exposure, true);
  if (settings.exposure && cluster.rank() == 0) report_gains(s.gains);
}

}  // namespace velunor
