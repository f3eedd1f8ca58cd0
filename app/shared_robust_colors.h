#pragma once
// The outlier-resistant vertex colours when the views are spread over processes.

#include <Eigen/Core>
#include <vector>

#include "app/cluster.h"
#include "color/robust_colors.h"

namespace velunor {

// estimate_robust_colors over the views of all processes, the same on every process and the
// same as one process gives: each process samples its own views (the others have no image in
// `views`); the vertices are split into contiguous blocks, one per process, and every sample
// goes to its vertex's block, where each vertex's samples, in view order, give its colour;
// then every process receives every block's colours.
void estimate_robust_colors_together(Cluster& cluster, const Eigen::MatrixXd& V,
                                     const Eigen::Matrix3Xd& N,
                                     const std::vector<ColorView>& views,
                                     const std::vector<VertexFlags>& trusted,
                                     const std::vector<VertexFlags>& visible, Eigen::MatrixXd& C,
                                     const RobustColorOptions& options);

// estimate_exposure_gains over the views of all processes, the same gains on every process
// for any number of processes: the samples of the fit's vertices go to their vertex's block as
// above, and each round's per-view sums are exact and added over the processes. They may
// differ from the one-process fit's in the last bits, whose sums are plain.
void estimate_exposure_gains_together(Cluster& cluster, const Eigen::MatrixXd& V,
                                      const std::vector<ColorView>& views,
                                      const std::vector<VertexFlags>& trusted, double threshold,
                                      Eigen::MatrixXd& gains, std::vector<GainFit>* fits = nullptr);

}  // namespace velunor
