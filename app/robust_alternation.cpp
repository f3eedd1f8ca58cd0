#include "app/robust_alternation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/alternation.h"
#include "app/visibility_pass.h"
#include "color/depth_edges.h"
#include "color/robust_colors.h"
#include "pose/common_motion.h"
#include "pose/image_pyramid.h"
#include "pose/refine_pose.h"
#include "pose/refine_pose_robust.h"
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
// Vertices this close to such an edge (pixels of the full image) are left out of a view.
constexpr int kEdgeRadius = 4;
// Threshold of the robust fit of the gains to the colours, colour units.
constexpr double kGainThreshold = 0.15;
// About this many vertices of the mesh take part at a coarse level.
constexpr long kCoarseVertices = 4000;

// Coarse levels use every stride-th vertex: a level-l pixel covers 4^l full-scale pixels.
long level_stride(int level, Eigen::Index vertices) {
  const long most = std::max(1L, static_cast<long>(vertices) / kCoarseVertices);
  return level == 0 ? 1 : std::min(1L << std::min(2 * level, 30), most);
}

// Tuning knobs for development measurements.
struct Knobs {
  bool depth_edges = false;
  bool common_motion = false;
  bool robust_colors = true;
  RobustLoss loss = RobustLoss::huber;
  double kernel_factor = 4.0;
  bool final_colors = true;
  int rounds = 3;
  bool first_order = false, gauss_newton = false, fine_colors = false;
};

Knobs read_knobs() {
  Knobs k;
  const char* text = std::getenv("VELUNOR_ROBUST_TUNE");
  if (text == nullptr) return k;
  const std::string t = text;
  auto has = [&](const char* word) { return t.find(word) != std::string::npos; };
  if (has("edges")) k.depth_edges = true;
  if (has("motion")) k.common_motion = true;
  if (has("tukey")) k.loss = RobustLoss::tukey;
  if (has("firstorder")) k.first_order = true;
  if (has("gaussnewton")) k.gauss_newton = true;
  if (has("finecolors")) k.fine_colors = true;
  if (has("meancolors")) k.robust_colors = false;
  if (has("huber")) k.loss = RobustLoss::huber;
  if (has("nofinal")) k.final_colors = false;
  const std::size_t r = t.find("rounds=");
  if (r != std::string::npos) k.rounds = std::atoi(t.c_str() + r + 7);
  const std::size_t at = t.find("factor=");
  if (at != std::string::npos) k.kernel_factor = std::atof(t.c_str() + at + 7);
  return k;
}

Pinhole run_pinhole(const RunState& s) {
  const Intrinsics& K = s.config.intrinsic_params;
  return {K[0], K[1], K[2], K[3]};
}

// The views as the colour estimate sees them at pyramid level `level`.
std::vector<ColorView> color_views(const RunState& s,
                                   const std::vector<std::vector<PyramidLevel>>& pyramids,
                                   int level) {
  std::vector<ColorView> views(s.poses.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    const std::vector<PyramidLevel>& pyramid = pyramids[i];
    const PyramidLevel& l = pyramid[std::min<std::size_t>(level, pyramid.size() - 1)];
    views[i].image = &l.image;
    views[i].K = l.K;
    views[i].pose = s.poses[i];
    if (s.gains.rows() == static_cast<Eigen::Index>(views.size()))
      views[i].gains = s.gains.row(static_cast<Eigen::Index>(i)).transpose();
  }
  return views;
}

// The colours of the current poses at `level`, and at the finest level with exposure on, the
// gains that go with them (alternated twice).
// Classic mode keeps the plain mean over the views that see a vertex.
void estimate_colors(RunState& s, const std::vector<std::vector<PyramidLevel>>& pyramids,
                     const std::vector<VertexFlags>& trusted, int level, bool exposure,
                     bool robust, const Knobs& knobs, long stride = 1) {
  RobustColorOptions options;
  options.stride = stride;
  options.weighted = options.reject_outliers = robust && knobs.robust_colors;
  const std::vector<VertexFlags>& used = robust ? trusted : s.visible_vertices_of_poses;
  if (exposure && level == 0)
    estimate_exposure_gains(s.V, color_views(s, pyramids, 0), used, kGainThreshold, s.gains);
  estimate_robust_colors(s.V, s.N, color_views(s, pyramids, level), used,
                         s.visible_vertices_of_poses, s.C, options);
}

// The classic refinement of every view, against colours times the view's gains.
void refine_classic(RunState& s, std::vector<std::string>& logs) {
  const int n_views = static_cast<int>(s.poses.size());
  const Intrinsics& K = s.config.intrinsic_params;
#pragma omp parallel for schedule(dynamic, 1) if (s.V.rows() >= kParallelMinVertices)
  for (int i = 0; i < n_views; ++i) {
    Eigen::MatrixXd C = s.C;
    if (s.gains.rows() > i)
      for (int c = 0; c < 3; ++c) C.col(c) *= s.gains(i, c);
    refine_view_pose(s.V, C, s.visible_vertices_of_poses[i], s.images.images[i],
                     s.images.grad_images_x[i], s.images.grad_images_y[i], s.poses[i], K[0], K[1],
                     K[2], K[3], s.config.iter_max_T, logs[i]);
  }
}

// The trusted vertices of view i (3 x k) whose index is a multiple of `stride`, and their
// target colours (gains applied).
void gather_view(const RunState& s, const VertexFlags& trusted, int i, long stride,
                 Eigen::Matrix3Xd& points, Eigen::Matrix3Xd& colors) {
  long kept = 0;
  for (std::size_t v = 0; v < trusted.size(); v += static_cast<std::size_t>(stride))
    kept += trusted[v] ? 1 : 0;
  points.resize(3, kept);
  colors.resize(3, kept);
  Eigen::Vector3d gain = Eigen::Vector3d::Ones();
  if (s.gains.rows() > i) gain = s.gains.row(i).transpose();
  long k = 0;
  for (std::size_t v = 0; v < trusted.size(); v += static_cast<std::size_t>(stride)) {
    if (!trusted[v]) continue;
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

void run_robust_alternation(RunState& s, const RobustSettings& settings, DepthRenderer& renderer,
                            RenderContext& context, bool show_overlay) {
  const Knobs knobs = read_knobs();
  const int n_views = static_cast<int>(s.poses.size());
  const Pinhole K = run_pinhole(s);
  int levels = 1;
  if (settings.robust)
    levels = settings.levels > 0 ? settings.levels : default_pyramid_levels(s.width, s.height);
  s.visible_vertices_of_poses.assign(n_views, VertexFlags());
  if (settings.exposure) s.gains = Eigen::MatrixXd::Ones(n_views, 3);
  s.refine_summaries.assign(n_views, RefineSummary());

  // Increments on SE(3) need rigid poses; the start poses anchor the views' common motion.
  if (settings.robust)
    for (Eigen::Matrix4d& pose : s.poses) pose = nearest_rigid(pose);
  const Poses start_poses = s.poses;

  std::vector<std::vector<PyramidLevel>> pyramids(n_views);
  for (int i = 0; i < n_views; ++i)
    pyramids[i] = build_image_pyramid(s.images.images[i], s.images.grad_images_x[i],
                                      s.images.grad_images_y[i], K, levels);

  std::vector<cv::Mat> edge_masks(n_views);
  const DepthHook hook = [&](int view, const DepthCapture& capture) {
    edge_masks[view] = depth_edge_mask(capture.depth, capture.viewport[2], capture.viewport[3],
                                       capture.z_near, capture.z_far, kDepthJump, kEdgeRadius);
  };
  const bool use_edges = settings.robust && knobs.depth_edges;
  std::vector<VertexFlags> trusted(n_views);

  for (int iteration = 0; iteration < s.config.iter_max; ++iteration) {
    PhaseTimes times;
    auto start = Clock::now();
    std::printf("find visibility\n");
    for (cv::Mat& mask : edge_masks) mask.release();
    find_visibility(s, renderer, context, show_overlay, use_edges ? &hook : nullptr);
    for (int i = 0; i < n_views; ++i) {
      trusted[i] = s.visible_vertices_of_poses[i];
      if (use_edges && !edge_masks[i].empty())
        clear_vertices_on_mask(s.V, s.poses[i], K, edge_masks[i], trusted[i]);
    }
    times.visibility = seconds_since(start);

    start = Clock::now();
    std::printf("Optimizing C...\n");
    estimate_colors(s, pyramids, trusted, 0, settings.exposure, settings.robust, knobs);
    times.colors = seconds_since(start);

    start = Clock::now();
    std::printf("Optimizing T...\n");
    std::vector<std::string> logs(n_views);
    if (!settings.robust) {
      refine_classic(s, logs);
    } else {
    std::vector<int> step_index(n_views, 0);
    std::vector<RefineSummary> summaries(n_views);
    RobustRefineOptions options;
    options.max_iterations = s.config.iter_max_T;
    options.loss = knobs.loss;
    options.kernel_factor = knobs.kernel_factor;
    options.first_order = knobs.first_order;
    options.gauss_newton = knobs.gauss_newton;
    for (int level = levels - 1; level >= 0; --level)
    for (int round = 0; round < (level > 0 ? knobs.rounds : 1); ++round) {
      // The target colours of a level come from that level's images: a coarse image is
      // compared with colours as blurred as itself.
      const long stride = level_stride(level, s.V.rows());
      if (level > 0 || levels > 1)
        estimate_colors(s, pyramids, trusted, knobs.fine_colors ? 0 : level, false, true, knobs,
                        stride);
#pragma omp parallel for schedule(dynamic, 1) if (s.V.rows() >= kParallelMinVertices)
      for (int i = 0; i < n_views; ++i) {
        if (pyramids[i].empty()) continue;
        const int l = std::min(level, static_cast<int>(pyramids[i].size()) - 1);
        Eigen::Matrix3Xd points, colors;
        gather_view(s, trusted[i], i, stride, points, colors);
        refine_pose_at_level(points, colors, pyramids[i][static_cast<std::size_t>(l)], options,
                             s.poses[i], step_index[i], logs[i], summaries[i]);
      }
      if (knobs.common_motion && n_views > 1) {
        remove_common_motion(s.poses, start_poses, 1.0);
      }
    }
    s.refine_summaries = summaries;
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
  // The colours that go out are those of the refined poses.
  if (settings.robust && knobs.final_colors && s.config.iter_max > 0 && n_views > 0)
    estimate_colors(s, pyramids, trusted, 0, settings.exposure, true, knobs);
  if (settings.exposure) report_gains(s.gains);
}

}  // namespace velunor
