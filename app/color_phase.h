#pragma once
// The colour phase of the alternation: vertex colours, and with exposure the views' gains,
// from the views as every process holds them; the same bits on every process and for any
// number of processes.

#include <memory>
#include <vector>

#include "app/cluster.h"
#include "app/run_data.h"
#include "color/robust_colors.h"
#include "image/image_pyramid.h"

namespace velunor {

// Per view its image at every pyramid level of the run (one level, the photograph itself,
// unless the refinement works coarse to fine); empty for views of other processes.
using Pyramids = std::vector<std::vector<PyramidLevel>>;

// What the phases of an outer iteration share besides the estimate.
struct PhaseInputs {
  Cluster& cluster;
  const Scene& scene;
  const Pyramids& pyramids;
  // Per view the vertices whose colour samples count: those it sees, less those the
  // visibility extras set aside.
  const std::vector<VertexFlags>& trusted;
};

// The views as the colour estimate sees them at pyramid level `level` (a view's coarsest
// when it has fewer), with the estimate's poses and gains.
std::vector<ColorView> color_views(const Pyramids& pyramids, const Estimate& estimate, int level);

// How vertex colours are formed from the views' samples.
class ColorEstimator {
 public:
  virtual ~ColorEstimator() = default;
  // Sets the rows of estimate.C whose index is a multiple of `stride` from `views`.
  virtual void estimate(const PhaseInputs& in, const std::vector<ColorView>& views,
                        Estimate& estimate, long stride) const = 0;
};

// Each vertex's plain mean over the views that see it (every row; the stride is not used).
std::unique_ptr<ColorEstimator> plain_mean_colors();

// Weighted by viewing angle and distance, samples far from the median left out, from the
// views that trust the vertex (failing those, the views that see it).
std::unique_ptr<ColorEstimator> robust_mean_colors();

// The colour phase: an estimator, and whether exposure gains are fitted first.
class ColorPhase {
 public:
  ColorPhase(std::unique_ptr<ColorEstimator> estimator, bool exposure);

  // The colours of the current poses at pyramid level `level` (rows at multiples of
  // `stride`); at level 0 with `fit_gains` and exposure on, the gains first.
  void update(const PhaseInputs& in, Estimate& estimate, int level, long stride,
              bool fit_gains) const;

  bool exposure() const { return exposure_; }

 private:
  std::unique_ptr<ColorEstimator> estimator_;
  bool exposure_;
};

}  // namespace velunor
