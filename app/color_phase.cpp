/*
 * Vertex colours are formed in up to two steps: an optional fit of per-view gains, then the
 * estimator chosen at construction. For each step the poses, gains and one pyramid level per view
 * are gathered into ColorViews, which point into the pyramids, so these must outlive them. The
 * estimators combine the processes' samples and write the result to e.C.
 */
#include "app/color_phase.h"

#include <algorithm>

#include "app/shared_robust_colors.h"
#include "color/vertex_color_sums.h"

namespace velunor {
namespace {

// Threshold of the robust fit of the gains to the colours, colour units.
constexpr double kGainThreshold = 0.15;

// Each process adds up only its own block of views. The sums are integers, so their total does not
// depend on how the views are split.
class PlainMean final : public ColorEstimator {
 public:
  void estimate(const PhaseInputs& in, const std::vector<ColorView>& views, Estimate& e,
                long) const override {
    std::vector<std::int64_t> sums;
    add_vertex_color_samples(in.scene.V, views, in.trusted, in.scene.block.first,
                             in.scene.block.end, sums);
    in.cluster.sum_all(sums);
    colors_from_sums(sums, e.C);
  }
};

class RobustMean final : public ColorEstimator {
 public:
  void estimate(const PhaseInputs& in, const std::vector<ColorView>& views, Estimate& e,
                long stride) const override {
    RobustColorOptions options;
    options.stride = stride;
    // Takes e.visible besides the trusted flags, as the fallback for vertices that no view trusts.
    estimate_robust_colors_together(in.cluster, in.scene.V, in.scene.N, views, in.trusted,
                                    e.visible, e.C, options);
  }
};

}  // namespace

std::vector<ColorView> color_views(const Pyramids& pyramids, const Estimate& e, int level) {
  std::vector<ColorView> views(e.poses.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    views[i].pose = e.poses[i];
    // The view keeps its slot and pose, so index i stays the view number.
    if (i >= pyramids.size() || pyramids[i].empty()) continue;  // no image: no samples
    const std::vector<PyramidLevel>& pyramid = pyramids[i];
    // With 3 levels, a request for level 4 gives index 2, the coarsest.
    const PyramidLevel& l = pyramid[std::min<std::size_t>(level, pyramid.size() - 1)];
    views[i].level = &l;
    if (e.gains.rows() == static_cast<Eigen::Index>(views.size()))
      views[i].gains = e.gains.row(static_cast<Eigen::Index>(i)).transpose();
  }
  return views;
}

std::unique_ptr<ColorEstimator> plain_mean_colors() { return std::make_unique<PlainMean>(); }
std::unique_ptr<ColorEstimator> robust_mean_colors() { return std::make_unique<RobustMean>(); }

ColorPhase::ColorPhase(std::unique_ptr<ColorEstimator> estimator, bool exposure)
    : estimator_(std::move(estimator)), exposure_(exposure) {}

void ColorPhase::update(const PhaseInputs& in, Estimate& e, int level, long stride,
                        bool fit_gains) const {
  // Without views there are no gains to fit.
  if (exposure_ && fit_gains && level == 0 && e.gains.rows() > 0)
    estimate_exposure_gains_together(in.cluster, in.scene.V, color_views(in.pyramids, e, 0),
                                     in.trusted, kGainThreshold, e.gains, &e.gain_fits);
  // The views are built anew here, so the colours use the gains just fitted.
  estimator_->estimate(in, color_views(in.pyramids, e, level), e, stride);
}

}  // namespace velunor
