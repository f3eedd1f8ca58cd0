#include "app/pose_guard.h"

#include <algorithm>

#include "app/byte_pack.h"
#include "app/pose_phase.h"
#include "color/vertex_color_sums.h"
#include "numeric/fixed_point_sum.h"
#include "camera/projection.h"
#include "numeric/median.h"
#include "pose/robust_residual.h"
#include "pose/tie_residual.h"

namespace velunor {
namespace {

// Kernel scale as the robust refinement sets it at the finest level.
constexpr double kKernelFactor = 4.0;
constexpr double kKernelFloor = 0.02;
// A refined pose replaces the start pose only when it lowers the view's cost by at least this
// share: from good poses the refinement gains a few tenths of a percent by fitting noise and
// sampling (the moves of a few hundredths of a degree that come with it are no correction),
// from poses a tenth of a degree off or more it gains far more.
constexpr double kClearGain = 0.01;
// A refined pose whose tie points reproject worse than the start pose's by more than this
// many pixels and this share is worse: a structure-from-motion model's own points are known
// to a few tenths of a pixel, so less is noise, and the photographs may move a view within it.
constexpr double kTieSlackPixels = 0.1;
constexpr double kTieSlackShare = 0.1;
// A view moved far more than the others when its move exceeds this many times their median
// and the median by this many pixels: a rough start asks every view to move about as far,
// and one that runs off goes many times further.
constexpr double kFarMoveRatio = 3.0;
constexpr double kFarMovePixels = 10.0;
// Vertices a move is measured on, at most.
constexpr long kMoveSample = 4000;

struct PoseCosts {
  double start = 0;
  double refined = 0;
};

// The vertices view i refines on that another view also samples, in the refinement's frame,
// and their colours from the other views alone (plain means of `others`, a table of colour
// sums without view i's samples), times view i's gains.
void gather_others(const PhaseInputs& in, const Estimate& e, int i,
                   const std::vector<std::int64_t>& others, Eigen::Matrix3Xd& points,
                   Eigen::Matrix3Xd& colors) {
  const VertexFlags& flags = in.trusted[static_cast<std::size_t>(i)];
  Eigen::Vector3d gain = Eigen::Vector3d::Ones();
  if (e.gains.rows() > i) gain = e.gains.row(i).transpose();
  std::vector<Eigen::Index> kept;
  for (std::size_t v = 0; v < flags.size(); ++v)
    if (flags[v] && others[kColorSumWords * v + 6] > 0) kept.push_back(static_cast<Eigen::Index>(v));
  points.resize(3, static_cast<Eigen::Index>(kept.size()));
  colors.resize(3, static_cast<Eigen::Index>(kept.size()));
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const std::size_t v = static_cast<std::size_t>(kept[k]);
    const double count = static_cast<double>(others[kColorSumWords * v + 6]);
    Eigen::Vector3d mean;
    for (int c = 0; c < 3; ++c)
      mean(c) = fixed_point_value({others[kColorSumWords * v + 2 * c],
                                   others[kColorSumWords * v + 2 * c + 1]}) / count;
    points.col(static_cast<Eigen::Index>(k)) = in.scene.refine_points().row(kept[k]).transpose();
    colors.col(static_cast<Eigen::Index>(k)) = mean.cwiseProduct(gain);
  }
}

// View i's cost at its start and its refined pose under the colours of the other views.
PoseCosts view_costs(const PhaseInputs& in, const Estimate& e, const std::vector<ColorView>& views,
                     const std::vector<std::int64_t>& all_sums, int i,
                     const Eigen::Matrix4d& start) {
  const Scene& scene = in.scene;
  std::vector<std::int64_t> others;
  add_vertex_color_samples(scene.V, views, in.trusted, i, i + 1, others);
  for (std::size_t w = 0; w < others.size(); ++w) others[w] = all_sums[w] - others[w];
  Eigen::Matrix3Xd points, colors;
  gather_others(in, e, i, others, points, colors);
  if (points.cols() == 0) return {};
  const PyramidLevel& finest = in.pyramids[static_cast<std::size_t>(i)][0];
  const Rigid3d at_start(scene.to_refine(start));
  const Rigid3d refined(scene.to_refine(e.poses[static_cast<std::size_t>(i)]));
  std::vector<double> lengths;
  residual_lengths(points, colors, finest, at_start, lengths);
  if (lengths.empty()) return {};
  const RobustKernel kernel =
      kernel_from_lengths(RobustLoss::tukey, lengths, kKernelFactor, kKernelFloor);
  const double n = static_cast<double>(points.cols());
  return {robust_terms(points, colors, finest, at_start, kernel, false).cost / n,
          robust_terms(points, colors, finest, refined, kernel, false).cost / n};
}

}  // namespace

bool keep_poses_no_worse(const PhaseInputs& in, const Poses& start, Estimate& e,
                         RunRecord& record) {
  const Scene& scene = in.scene;
  std::vector<PoseCosts> costs(static_cast<std::size_t>(scene.n_views()));
  // Colour sums of every view at the refined poses; a view is judged under the others' part,
  // since its own samples would favour whichever pose they were taken at.
  const std::vector<ColorView> views = color_views(in.pyramids, e, 0);
  std::vector<std::int64_t> all_sums;
  add_vertex_color_samples(scene.V, views, in.trusted, scene.block.first, scene.block.end,
                           all_sums);
  in.cluster.sum_all(all_sums);
  for_each_view(scene.block, scene.V.rows(), [&](int i) {
    if (!in.pyramids[static_cast<std::size_t>(i)].empty())
      costs[static_cast<std::size_t>(i)] =
          view_costs(in, e, views, all_sums, i, start[static_cast<std::size_t>(i)]);
  });
  BytePacker packed;
  for (int i = scene.block.first; i < scene.block.end; ++i) packed.put(costs[i]);
  const std::vector<std::string> parts = in.cluster.all_gather(packed.take());
  for (int p = 0; p < static_cast<int>(parts.size()); ++p) {
    const ViewBlock block = view_block(scene.n_views(), p, in.cluster.size());
    ByteReader reader(parts[static_cast<std::size_t>(p)]);
    for (int i = block.first; i < block.end; ++i) costs[i] = reader.get<PoseCosts>();
  }
  bool any = false;
  for (int i = 0; i < scene.n_views(); ++i) {
    const PoseCosts& c = costs[static_cast<std::size_t>(i)];
    const std::size_t k = static_cast<std::size_t>(i);
    if (e.poses[k] == start[k] || c.refined <= (1.0 - kClearGain) * c.start) continue;
    if (tie_judged(scene, i)) continue;
    e.poses[k] = start[k];
    record.kept_start_poses.push_back(
        {i, c.start, c.refined, c.refined > c.start, "photometric", scene.views[k].image_name});
    any = true;
  }
  return any;
}

double move_pixels_at_mesh(const Scene& scene, int i, const Eigen::Matrix4d& start,
                           const Eigen::Matrix4d& refined) {
  const std::size_t k = static_cast<std::size_t>(i);
  if (k >= scene.cameras.size()) return 0;
  const ViewCamera& camera = scene.cameras[k];
  const Eigen::MatrixXd& V = scene.refine_points();
  const Eigen::Matrix4d a = scene.to_refine(start), b = scene.to_refine(refined);
  const long stride = std::max(1L, static_cast<long>(V.rows()) / kMoveSample);
  double sum = 0;
  long n = 0;
  for (Eigen::Index v = 0; v < V.rows(); v += stride) {
    const Eigen::Vector3d p = V.row(v).transpose();
    Eigen::Vector2d from, to;
    const Eigen::Vector3d pa = a.topLeftCorner<3, 3>() * p + a.topRightCorner<3, 1>();
    const Eigen::Vector3d pb = b.topLeftCorner<3, 3>() * p + b.topRightCorner<3, 1>();
    if (!project_checked(pa, camera.K, from) ||
        !inside_image(from(0), from(1), camera.width, camera.height, 0))
      continue;
    // A vertex the refined pose puts behind the camera moved as far as can be seen.
    if (!project_checked(pb, camera.K, to)) to = from + Eigen::Vector2d(camera.width, camera.height);
    sum += (to - from).norm();
    ++n;
  }
  return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

bool keep_moves_in_line(const Scene& scene, const Poses& start, Estimate& e, RunRecord& record,
                        bool restore) {
  const int n = scene.n_views();
  std::vector<double> moves(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i)
    moves[static_cast<std::size_t>(i)] =
        move_pixels_at_mesh(scene, i, start[static_cast<std::size_t>(i)], e.poses[static_cast<std::size_t>(i)]);
  if (n < 3) return false;
  std::vector<double> sorted = moves;
  const double median = median_in_place(sorted);
  bool any = false;
  for (int i = 0; i < n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const double move = moves[k];
    if (tie_judged(scene, i) || e.poses[k] == start[k]) continue;
    if (!(move > kFarMoveRatio * median && move > median + kFarMovePixels)) continue;
    if (!restore) {
      record.far_moves.push_back({i, median, move, false, "move", scene.views[k].image_name});
      continue;
    }
    record.kept_start_poses.push_back({i, median, move, true, "move", scene.views[k].image_name});
    e.poses[k] = start[k];
    any = true;
  }
  return any;
}

bool tie_judged(const Scene& scene, int i) {
  const std::size_t k = static_cast<std::size_t>(i);
  return k < scene.ties.views.size() &&
         scene.ties.views[k].size() >= static_cast<std::size_t>(kMinViewTies);
}

double tie_error_pixels(const Scene& scene, int i, const Eigen::Matrix4d& cam_from_mesh) {
  const std::size_t k = static_cast<std::size_t>(i);
  if (k >= scene.cameras.size()) return -1;
  std::vector<double> lengths;
  tie_residual_lengths(view_ties(scene, i, nullptr), {scene.cameras[k].K},
                       scene.to_refine(cam_from_mesh), lengths);
  if (lengths.size() < static_cast<std::size_t>(kMinViewTies)) return -1;
  return median_in_place(lengths);
}

bool keep_tie_points_no_worse(const Scene& scene, const Poses& start, Estimate& e,
                              RunRecord& record) {
  const int n = scene.n_views();
  record.tie_points.assign(static_cast<std::size_t>(n), TiePointRecord());
  bool any = false;
  for (int i = 0; i < n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    TiePointRecord& r = record.tie_points[k];
    r.observed = k < scene.ties.views.size() ? static_cast<int>(scene.ties.views[k].size()) : 0;
    if (!record.iterations.empty() && k < record.iterations.back().views.size())
      r.used = record.iterations.back().views[k].refine.ties;
    r.start_px = tie_error_pixels(scene, i, start[k]);
    r.end_px = tie_error_pixels(scene, i, e.poses[k]);
    if (!tie_judged(scene, i) || r.start_px < 0 || e.poses[k] == start[k]) continue;
    const bool worse = r.end_px < 0 ||
                       r.end_px > r.start_px * (1.0 + kTieSlackShare) + kTieSlackPixels;
    if (!worse) continue;
    record.kept_start_poses.push_back(
        {i, r.start_px, r.end_px, true, "tie points", scene.views[k].image_name});
    e.poses[k] = start[k];
    r.end_px = r.start_px;
    any = true;
  }
  return any;
}

}  // namespace velunor
