#pragma once
// Outlier-resistant vertex colours from several views, with per-view colour gains.

#include <Eigen/Core>
#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

#include "camera/intrinsics.h"
#include "camera/vertex_flags.h"
#include "color/gain_fit.h"
#include "image/image_pyramid.h"

namespace velunor {

// One view as the colour estimate sees it: its image at some scale with the intrinsics of
// that scale (only the image is sampled), its mesh-to-camera pose and its gains (image channel
// order; a photograph's value is about gain * colour).
struct ColorView {
  const PyramidLevel* level = nullptr;  // none, or an empty image: the view gives no samples
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  Eigen::Vector3d gains = Eigen::Vector3d::Ones();
};

struct RobustColorOptions {
  bool weighted = true;         // weights from viewing angle and distance; else all 1
  bool reject_outliers = true;  // leave out samples far from the median
  long stride = 1;              // only rows k with k % stride == 0 are set; the rest are kept
};

// One view's colour sample of a vertex: its value over the view's gains, and its weight.
struct ColorSample {
  Eigen::Vector3d value;
  double weight;
};

// The sample of vertex p (mesh frame, unit normal n) in `view`, weighted by the cosine between
// n and the ray to the camera (at least 0.05) over the squared distance. False when the view
// has no image or p is not in front of its camera.
bool sample_color_view(const ColorView& view, const Eigen::Vector3d& p, const Eigen::Vector3d& n,
                       ColorSample& sample);

// The sample of vertex p (mesh frame) in `view`'s image as it is, without gains or weight.
// False when the view has no image or p is not in front of its camera.
bool raw_color_sample(const ColorView& view, const Eigen::Vector3d& p, Eigen::Vector3d& value);

// The weighted mean of `samples` (in view order); with `reject_outliers` and three or more
// samples, of those within max(3 * 1.4826 * MAD, 0.04) of the per-channel median (their median
// when none is). (0, 0, 0) without samples. `scratch` is working memory.
Eigen::Vector3d robust_mean(const std::vector<ColorSample>& samples, std::vector<double>& scratch,
                            bool reject_outliers);

// Sets row k of C (n x 3, image channel order, 0..1) from the views whose flag in `trusted`
// is set for k, or, for a vertex that no view trusts, from those of `visible`. Each sample is
// divided by its view's gains and weighted by the cosine between the vertex normal (N, 3 x n)
// and the ray to the camera over the squared distance. With three or more samples, those
// further from the per-channel median than max(3 * 1.4826 * MAD, 0.04) (MAD over sample
// distances from the median) are left out, which drops highlights, occluders and background.
// An unseen vertex gets (0, 0, 0).
void estimate_robust_colors(const Eigen::MatrixXd& V, const Eigen::Matrix3Xd& N,
                            const std::vector<ColorView>& views,
                            const std::vector<VertexFlags>& trusted,
                            const std::vector<VertexFlags>& visible, Eigen::MatrixXd& C,
                            const RobustColorOptions& options = {});

// The vertices (every stride-th) whose gains estimate_exposure_gains fits: about this many.
inline constexpr long kGainFitVertices = 20000;

// Per view and channel, the gain g of the model "sample = g * colour", fitted jointly with the
// colours of the vertices (every stride-th, to about 20,000) that two or more views trust:
// alternately the colours as plain means of gain-corrected samples and the gains by least
// squares with Tukey weights (threshold `threshold` in colour units; clipped samples left
// out), normalised per channel to a geometric mean of 1 over the views. gains: views x 3,
// image channel order, in/out (the start; ones when its size does not fit). A view that cannot
// be fitted (see GainFit; its status in `fits` when given) keeps gains of 1 and is left out of
// the fit and of the normalisation.
void estimate_exposure_gains(const Eigen::MatrixXd& V, const std::vector<ColorView>& views,
                             const std::vector<VertexFlags>& trusted, double threshold,
                             Eigen::MatrixXd& gains, std::vector<GainFit>* fits = nullptr);

// The samples a gain fit works on: vertex v's are values[offsets[v] .. offsets[v + 1]), the
// raw samples (image channel order) of views views[...], in view order.
struct GainSamples {
  std::vector<int> offsets{0};
  std::vector<int> views;
  std::vector<Eigen::Vector3d> values;
};

// The rounds of estimate_exposure_gains on cached samples; gains (views x 3) holds the start
// and receives the result. With `join` the per-view sums of each round are exact and `join`
// adds them word by word over the processes that hold the other vertices' samples, so that
// the gains depend on no split of the vertices (they may then differ from a fit without
// `join` in the last bits).
void fit_exposure_gains(const GainSamples& samples, double threshold, Eigen::MatrixXd& gains,
                        const std::function<void(std::vector<std::int64_t>&)>* join = nullptr,
                        std::vector<GainFit>* fits = nullptr);

}  // namespace velunor
