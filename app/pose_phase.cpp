#include "app/pose_phase.h"

#include <algorithm>

#include "app/byte_pack.h"
#include "app/exchange.h"
#include "app/log.h"
#include "pose/refine_pose.h"
#include "pose/refine_pose_robust.h"
#include "pose/robust_residual.h"
#include "numeric/median.h"
#include "pose/se3.h"

namespace velunor {

PoseLines::PoseLines(int n_views, const ViewBlock& own, bool leader)
    : own_(own), leader_(leader), printer_(leader ? own.end : 0), logs_(n_views) {}

std::string& PoseLines::log(int view) {
  return leader_ && own_.contains(view) ? printer_.log(view) : logs_[view];
}

void PoseLines::view_done(int view) {
  if (leader_ && own_.contains(view)) printer_.view_done(view);
}

void PoseLines::gather(Cluster& cluster, Poses& poses, std::vector<ViewRecord>& views) {
  gather_refined_views(cluster, own_, poses, views, logs_, leader_ ? own_.end : 0);
}

namespace {

class ClassicRefiner final : public PoseRefiner {
 public:
  ClassicRefiner(int iterations, double tie_weight)
      : iterations_(iterations), tie_weight_(tie_weight) {}

  void refine(const PhaseInputs& in, Estimate& e, PoseLines& lines,
              std::vector<RefineSummary>& summaries, Progress& progress) const override {
    const Scene& scene = in.scene;
    for_each_view(scene.block, scene.V.rows(), [&](int i) {
      const Eigen::MatrixXd* colors = &e.C;
      Eigen::MatrixXd scaled;
      if (e.gains.rows() > i) {
        // The view sees the colours through its gains.
        scaled = e.C;
        for (int c = 0; c < 3; ++c) scaled.col(c) *= e.gains(i, c);
        colors = &scaled;
      }
      Eigen::Matrix4d pose = scene.to_refine(e.poses[i]);
      const ViewTies ties = view_ties(scene, e, i);
      const TieAnchor anchor{&ties, {scene.cameras[i].K}, tie_weight_};
      refine_view_pose(scene.refine_points(), *colors, e.visible[i], scene.views[i], pose,
                       {scene.cameras[i].K, iterations_}, lines.log(i), &summaries[i], anchor);
      summaries[i].ties = anchor.active() ? ties.size() : 0;
      e.poses[i] = scene.from_refine(pose);
      lines.view_done(i);
      progress.view_done();
    });
  }

 private:
  int iterations_;
  double tie_weight_;
};

// Rounds of colours and poses at each coarse level: at most this many, fewer once no view
// moves by more than kSettledPixels pixels of the level in a round.
constexpr int kCoarseRounds = 8;
constexpr double kSettledPixels = 0.02;
// The outline (vertices at silhouettes and occlusion edges) draws far-off views in quickly,
// but its colours mix surface and background differently in every view and hold converged
// views a tenth of a degree off. It takes part in the first outer iteration and in any after
// one whose median view moved by more than this many pixels.
constexpr double kOutlineMovePixels = 4.0;
// About this many vertices of the mesh take part at a coarse level.
constexpr long kCoarseVertices = 4000;
// The coarse levels must lower the mean residual at the finest level by this share in the
// first outer iteration, or the start poses are kept and refined at the finest level alone.
constexpr double kCoarseGain = 0.25;
// Levels an outer iteration refines on once the views have settled.
constexpr int kSettledLevels = 3;

// Coarse levels use every stride-th vertex: a level-l pixel covers 4^l full-scale pixels.
long level_stride(int level, Eigen::Index vertices) {
  const long most = std::max(1L, static_cast<long>(vertices) / kCoarseVertices);
  return level == 0 ? 1 : std::min(1L << std::min(2 * level, 30), most);
}

}  // namespace

ViewTies view_ties(const Scene& scene, int i, const VertexFlags* shown) {
  ViewTies t;
  const std::size_t k = static_cast<std::size_t>(i);
  if (scene.ties.empty() || k >= scene.ties.views.size()) return t;
  const auto used = [shown](const TieObservation& o) {
    return shown == nullptr ||
           (static_cast<std::size_t>(o.point) < shown->size() && (*shown)[o.point]);
  };
  const std::vector<TieObservation>& observed = scene.ties.views[k];
  const long n = std::count_if(observed.begin(), observed.end(), used);
  t.points.resize(3, n);
  t.pixels.resize(2, n);
  const Eigen::MatrixXd& rows = scene.refine_tie_rows();
  long c = 0;
  for (const TieObservation& o : observed) {
    if (!used(o)) continue;
    t.points.col(c) = rows.row(o.point).transpose();
    t.pixels.col(c) = o.pixel;
    ++c;
  }
  return t;
}

ViewTies view_ties(const Scene& scene, const Estimate& e, int i) {
  const std::size_t k = static_cast<std::size_t>(i);
  return k < e.tie_visible.size() ? view_ties(scene, i, &e.tie_visible[k]) : ViewTies();
}

void gather_view(const Scene& scene, const Estimate& e, const VertexFlags& visible, int i,
                 long stride, Eigen::Matrix3Xd& points, Eigen::Matrix3Xd& colors) {
  long kept = 0;
  for (std::size_t v = 0; v < visible.size(); v += static_cast<std::size_t>(stride))
    kept += visible[v] ? 1 : 0;
  points.resize(3, kept);
  colors.resize(3, kept);
  Eigen::Vector3d gain = Eigen::Vector3d::Ones();
  if (e.gains.rows() > i) gain = e.gains.row(i).transpose();
  long k = 0;
  for (std::size_t v = 0; v < visible.size(); v += static_cast<std::size_t>(stride)) {
    if (!visible[v]) continue;
    const Eigen::Index row = static_cast<Eigen::Index>(v);
    points.col(k) = scene.refine_points().row(row).transpose();
    colors.col(k) = e.C.row(row).transpose().cwiseProduct(gain);
    ++k;
  }
}

namespace {

// The sum of the residual lengths of view i at `pose`, at the finest level.
double view_error_at(const Scene& scene, const Estimate& e, const PyramidLevel& level, int i,
                     const Eigen::Matrix4d& pose) {
  Eigen::Matrix3Xd points, colors;
  gather_view(scene, e, e.visible[static_cast<std::size_t>(i)], i, 1, points, colors);
  std::vector<double> lengths;
  residual_lengths(points, colors, level, Rigid3d(scene.to_refine(pose)), lengths);
  double sum = 0;
  for (double length : lengths) sum += length;
  return sum;
}

class RobustRefiner final : public PoseRefiner {
 public:
  RobustRefiner(int iterations, int levels, const ColorPhase& colors, double tie_weight)
      : iterations_(iterations), levels_(levels), tie_weight_(tie_weight), colors_(colors) {}

  // Increments on SE(3) need rigid poses.
  // Made rigid in the scene's frame, so that a scene far from the origin keeps its cameras.
  void prepare(const Scene& scene, Estimate& e) const override {
    for (Eigen::Matrix4d& pose : e.poses)
      pose = scene.from_refine(nearest_rigid(scene.to_refine(pose)).matrix());
  }

  bool recolor_at_end() const override { return true; }
  bool keeps_no_worse() const override { return true; }
  CoarseLevelCheck coarse_level_check() const override { return check_; }

  // Each level starts (in every round) from colours estimated on that level's images, so
  // that a coarse image is compared with colours as blurred as itself; the coarse levels run
  // a few rounds because those colours come from poses that are still far off.
  void refine(const PhaseInputs& in, Estimate& e, PoseLines& lines,
              std::vector<RefineSummary>& summaries, Progress& progress) const override {
    const Scene& scene = in.scene;
    const int n_views = static_cast<int>(e.poses.size());
    std::vector<int> step_index(n_views, 0);
    const Poses incoming = e.poses;
    if (first_ && levels_ > 1) {
      // Poses that already fit need no coarse levels, and the coarse levels can slide a set
      // of good poses together over a surface whose relief pins them only weakly. They stay
      // only when they lower the fit at the finest level clearly.
      const double before = mean_fit(in, e);
      refine_levels(in, e, lines, summaries, progress, levels_, use_outline_, step_index);
      colors_.update(in, e, 0, 1, false);
      const double after = mean_fit(in, e);
      check_ = {true, before, after, after <= (1.0 - kCoarseGain) * before};
      if (check_.kept) {
        log_detail(format("robust mode: the coarse levels lowered the mean residual from %.4f to "
                          "%.4f; they stay",
                          before, after));
      } else {
        log_detail(format("robust mode: the coarse levels took the mean residual only from %.4f "
                          "to %.4f; the start poses are kept and refined at the finest level "
                          "alone",
                          before, after));
        e.poses = incoming;
        colors_.update(in, e, 0, 1, false);
        coarse_ = false;
        use_outline_ = false;
      }
    }
    if (!first_ || !coarse_)
      refine_levels(in, e, lines, summaries, progress, later_levels(), use_outline_, step_index);
    first_ = false;
    if (coarse_) use_outline_ = median_move_pixels(in, e, incoming) > kOutlineMovePixels;
    // The summary's errors are both taken at the finest level under the colours the last
    // round left, at the incoming pose and at the pose returned, so that they compare; they
    // are sums over the visible vertices, as the classic refinement gives them.
    for_each_view(scene.block, scene.V.rows(), [&](int i) {
      if (in.pyramids[i].empty()) return;
      const PyramidLevel& finest = in.pyramids[i][0];
      summaries[i].error_start = view_error_at(scene, e, finest, i, incoming[i]);
      summaries[i].error_end = view_error_at(scene, e, finest, i, e.poses[i]);
      summaries[i].visible = static_cast<int>(
          std::count(e.visible[i].begin(), e.visible[i].end(), true));
    });
    // The levels interleave the views, so their lines are final only now.
    for (int i = scene.block.first; i < scene.block.end; ++i) lines.view_done(i);
  }

 private:
  // The mean over all views of the mean residual length at the finest level, at the poses
  // and under the colours of `e`; the same on every process.
  double mean_fit(const PhaseInputs& in, const Estimate& e) const {
    BytePacker packed;
    for (int i = in.scene.block.first; i < in.scene.block.end; ++i) {
      if (in.pyramids[i].empty()) continue;
      const long seen = std::count(e.visible[i].begin(), e.visible[i].end(), true);
      if (seen == 0) continue;
      packed.put(view_error_at(in.scene, e, in.pyramids[i][0], i, e.poses[i]) /
                 static_cast<double>(seen));
    }
    double sum = 0;
    long n = 0;
    for (const std::string& part : in.cluster.all_gather(packed.take())) {
      ByteReader reader(part);
      for (std::size_t k = 0; k < part.size() / sizeof(double); ++k, ++n)
        sum += reader.get<double>();
    }
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
  }

  // The levels of an outer iteration after the first. Views that have settled (the outline
  // is off) keep the finest levels only: the coarsest ones, blurred the most, put the optimum
  // a few pixels off the finest level's, so they walk settled views away and back over slow
  // rounds of colours and poses, which costs time and leaves them further off.
  int later_levels() const {
    if (!coarse_) return 1;
    return use_outline_ ? levels_ : std::min(levels_, kSettledLevels);
  }

  // Coarse to fine over the finest `levels` levels.
  void refine_levels(const PhaseInputs& in, Estimate& e, PoseLines& lines,
                     std::vector<RefineSummary>& summaries, Progress& progress, int levels,
                     bool outline, std::vector<int>& step_index) const {
    const Scene& scene = in.scene;
    RobustRefineOptions options;
    options.max_iterations = iterations_;
    // The tie points of the views, the same at every level: only their camera scales.
    std::vector<ViewTies> ties(static_cast<std::size_t>(scene.n_views()));
    for (int i = scene.block.first; i < scene.block.end; ++i) ties[i] = view_ties(scene, e, i);
    for (int level = levels - 1; level >= 0; --level) {
      const long stride = level_stride(level, scene.V.rows());
      const int rounds = level > 0 ? kCoarseRounds : 1;
      options.loss = loss_for_level(level);
      for (int round = 0; round < rounds; ++round) {
        progress.pyramid_round(levels - level, levels, round + 1, rounds);
        if (levels > 1) colors_.update(in, e, level, stride, false);
        const Poses before = e.poses;
        for_each_view(scene.block, scene.V.rows(), [&](int i) {
          const std::vector<PyramidLevel>& pyramid = in.pyramids[i];
          if (!pyramid.empty()) {
            const int l = std::min(level, static_cast<int>(pyramid.size()) - 1);
            Eigen::Matrix3Xd points, colors;
            gather_view(scene, e,
                        outline ? e.visible[i] : in.trusted[static_cast<std::size_t>(i)], i,
                        stride, points, colors);
            Eigen::Matrix4d pose = scene.to_refine(e.poses[i]);
            const PyramidLevel& at = pyramid[static_cast<std::size_t>(l)];
            const Intrinsics& K = pyramid.front().K;
            const TieAnchor anchor{&ties[i], {K, at.K.fx / K.fx, at.K.fy / K.fy}, tie_weight_};
            refine_pose_at_level(points, colors, at, options, pose, step_index[i], lines.log(i),
                                 summaries[i], anchor);
            summaries[i].ties = anchor.active() ? ties[i].size() : 0;
            e.poses[i] = scene.from_refine(pose);
          }
          progress.view_done();
        });
        if (largest_together(in.cluster, largest_move_pixels(in, e, before, level)) <
            kSettledPixels)
          break;
      }
    }
  }

  // How far view i moved from `before`, in pixels of `level`: rotation by the focal length,
  // translation by it over the mesh's distance from the camera.
  static double move_pixels(const PhaseInputs& in, const Estimate& e, const Poses& before, int i,
                            int level) {
    const std::vector<PyramidLevel>& pyramid = in.pyramids[i];
    if (pyramid.empty()) return 0;
    const int l = std::min(level, static_cast<int>(pyramid.size()) - 1);
    const double f = pyramid[static_cast<std::size_t>(l)].K.fx;
    const Eigen::Matrix4d now = in.scene.to_refine(e.poses[i]);
    const Twist d = se3_log(Rigid3d(now) * Rigid3d(in.scene.to_refine(before[i])).inverse());
    const double depth = std::max(now.topRightCorner<3, 1>().norm(), 1e-3);
    return f * (d.tail<3>().norm() + d.head<3>().norm() / depth);
  }

  // The largest move of this process's views.
  static double largest_move_pixels(const PhaseInputs& in, const Estimate& e,
                                    const Poses& before, int level) {
    double moved = 0;
    for (int i = in.scene.block.first; i < in.scene.block.end; ++i)
      moved = std::max(moved, move_pixels(in, e, before, i, level));
    return moved;
  }

  // The median move of the views of every process, in full-size pixels.
  static double median_move_pixels(const PhaseInputs& in, const Estimate& e,
                                   const Poses& before) {
    BytePacker packed;
    for (int i = in.scene.block.first; i < in.scene.block.end; ++i)
      packed.put(move_pixels(in, e, before, i, 0));
    std::vector<double> moves;
    for (const std::string& part : in.cluster.all_gather(packed.take())) {
      ByteReader reader(part);
      for (std::size_t k = 0; k < part.size() / sizeof(double); ++k)
        moves.push_back(reader.get<double>());
    }
    return moves.empty() ? 0.0 : median_in_place(moves);
  }

  int iterations_;
  int levels_;
  double tie_weight_;
  // Whether the next outer iteration refines on the outline too (every vertex a view sees,
  // those at silhouettes included) or only on the vertices away from depth edges. State
  // carried from one outer iteration to the next.
  mutable bool use_outline_ = true;
  // The first outer iteration is still to come; the coarse levels are still in use.
  mutable bool first_ = true;
  mutable bool coarse_ = true;
  mutable CoarseLevelCheck check_;
  const ColorPhase& colors_;
};

class FixedPoses : public PoseRefiner {
 public:
  void refine(const PhaseInputs&, Estimate&, PoseLines&, std::vector<RefineSummary>&,
              Progress&) const override {}
  bool moves_poses() const override { return false; }
};

}  // namespace

std::unique_ptr<PoseRefiner> fixed_poses() { return std::make_unique<FixedPoses>(); }

std::unique_ptr<PoseRefiner> classic_refiner(int iterations, double tie_weight) {
  return std::make_unique<ClassicRefiner>(iterations, tie_weight);
}

std::unique_ptr<PoseRefiner> robust_refiner(int iterations, int levels, const ColorPhase& colors,
                                            double tie_weight) {
  return std::make_unique<RobustRefiner>(iterations, levels, colors, tie_weight);
}

}  // namespace velunor
