#include "color/robust_colors.h"

#include <algorithm>
#include <cmath>

#include "camera/projection.h"
#include "camera/vertex_flags.h"
#include "image/sample_bilinear.h"
#include "numeric/fixed_point_sum.h"
#include "numeric/median.h"
#include "numeric/parallel.h"
#include "numeric/robust_loss.h"

namespace velunor {
namespace {

using Sample = ColorSample;

// A sample channel at or above this is taken as clipped by the sensor.
constexpr double kClippedSample = 0.995;

}  // namespace

bool sample_color_view(const ColorView& view, const Eigen::Vector3d& p, const Eigen::Vector3d& n,
                       ColorSample& s) {
  if (view.level == nullptr || view.level->image.empty()) return false;
  const Eigen::Matrix3d R = view.pose.topLeftCorner<3, 3>();
  const Eigen::Vector3d X = R * p + view.pose.topRightCorner<3, 1>();
  Eigen::Vector2d uv;
  if (!project_checked(X, view.level->K, uv)) return false;
  s.value = sample_bilinear(view.level->image, uv(0), uv(1)).cwiseQuotient(view.gains);
  const double d2 = X.squaredNorm();
  // Facing the camera: the normal points against the ray X.
  const double cosine = -(R * n).dot(X) / std::sqrt(d2);
  s.weight = std::max(cosine, 0.05) / d2;
  return true;
}

bool raw_color_sample(const ColorView& view, const Eigen::Vector3d& p, Eigen::Vector3d& value) {
  if (view.level == nullptr || view.level->image.empty()) return false;
  const Eigen::Vector3d X = view.pose.topLeftCorner<3, 3>() * p + view.pose.topRightCorner<3, 1>();
  Eigen::Vector2d uv;
  if (!project_checked(X, view.level->K, uv)) return false;
  value = sample_bilinear(view.level->image, uv(0), uv(1));
  return true;
}

Eigen::Vector3d robust_mean(const std::vector<Sample>& samples, std::vector<double>& scratch,
                            bool reject_outliers) {
  if (reject_outliers && samples.size() >= 3) {
    Eigen::Vector3d median;
    for (int c = 0; c < 3; ++c) {
      scratch.clear();
      for (const Sample& s : samples) scratch.push_back(s.value(c));
      median(c) = median_in_place(scratch);
    }
    scratch.clear();
    for (const Sample& s : samples) scratch.push_back((s.value - median).norm());
    const double mad = median_in_place(scratch);
    const double limit = std::max(3.0 * 1.4826 * mad, 0.04);
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    double weight = 0.0;
    // The distances again rather than a copy of them: no allocation per vertex.
    for (const Sample& s : samples) {
      if ((s.value - median).norm() > limit) continue;
      sum += s.weight * s.value;
      weight += s.weight;
    }
    if (weight > 0.0) return sum / weight;
    return median;
  }
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  double weight = 0.0;
  for (const Sample& s : samples) {
    sum += s.weight * s.value;
    weight += s.weight;
  }
  return weight > 0.0 ? Eigen::Vector3d(sum / weight) : Eigen::Vector3d::Zero();
}

namespace {

bool flag(const std::vector<VertexFlags>& flags, std::size_t view, std::size_t k) {
  return view < flags.size() && k < flags[view].size() && flags[view][k];
}

}  // namespace

// Vertex indices a thread takes at a time: each vertex's colour is its own, so the split
// changes no result.
constexpr int kColorChunk = 512;

void estimate_robust_colors(const Eigen::MatrixXd& V, const Eigen::Matrix3Xd& N,
                            const std::vector<ColorView>& views,
                            const std::vector<VertexFlags>& trusted,
                            const std::vector<VertexFlags>& visible, Eigen::MatrixXd& C,
                            const RobustColorOptions& options) {
  const Eigen::Index n = V.rows();
  if (C.rows() != n || C.cols() != 3) C = Eigen::MatrixXd::Zero(n, 3);
  const long stride = std::max(1L, options.stride);
#pragma omp parallel if (n >= kParallelMinVertices)
  {
    std::vector<Sample> samples;
    std::vector<double> scratch;
    // Dynamic: the coarse levels call this every round for a few thousand vertices, where a
    // thread that starts late would otherwise leave the other waiting at the end for its half.
#pragma omp for schedule(dynamic, kColorChunk)
    for (Eigen::Index k = 0; k < n; ++k) {
      if (k % stride != 0) continue;
      const std::size_t uk = static_cast<std::size_t>(k);
      const Eigen::Vector3d p = V.row(k).transpose();
      const Eigen::Vector3d normal = k < N.cols() ? Eigen::Vector3d(N.col(k)) : Eigen::Vector3d::Zero();
      samples.clear();
      for (int pass = 0; pass < 2 && samples.empty(); ++pass) {
        const std::vector<VertexFlags>& flags = pass == 0 ? trusted : visible;
        for (std::size_t j = 0; j < views.size(); ++j) {
          Sample s;
          if (!flag(flags, j, uk) || !sample_color_view(views[j], p, normal, s)) continue;
          if (!options.weighted) s.weight = 1.0;
          samples.push_back(s);
        }
      }
      C.row(k) = robust_mean(samples, scratch, options.reject_outliers).transpose();
    }
  }
}

namespace {

// Joins the per-view sums of the processes: num and den (views x 3) from their exact sums,
// used (views) as a plain count.
void join_gain_sums(const std::function<void(std::vector<std::int64_t>&)>& join,
                    const std::vector<FixedPointSum>& exact_num,
                    const std::vector<FixedPointSum>& exact_den, Eigen::MatrixXd& num,
                    Eigen::MatrixXd& den, Eigen::VectorXi& used) {
  const std::size_t n = exact_num.size();
  std::vector<std::int64_t> words(4 * n + static_cast<std::size_t>(used.size()));
  for (std::size_t i = 0; i < n; ++i) {
    words[4 * i] = exact_num[i].high;
    words[4 * i + 1] = exact_num[i].low;
    words[4 * i + 2] = exact_den[i].high;
    words[4 * i + 3] = exact_den[i].low;
  }
  for (Eigen::Index j = 0; j < used.size(); ++j) words[4 * n + static_cast<std::size_t>(j)] = used(j);
  join(words);
  for (std::size_t i = 0; i < n; ++i) {
    const Eigen::Index j = static_cast<Eigen::Index>(i / 3), c = static_cast<Eigen::Index>(i % 3);
    num(j, c) = fixed_point_value({words[4 * i], words[4 * i + 1]});
    den(j, c) = fixed_point_value({words[4 * i + 2], words[4 * i + 3]});
  }
  for (Eigen::Index j = 0; j < used.size(); ++j)
    used(j) = static_cast<int>(words[4 * n + static_cast<std::size_t>(j)]);
}

}  // namespace

const char* gain_fit_reason(GainFit fit) {
  switch (fit) {
    case GainFit::fitted:
      return "";
    case GainFit::too_few_samples:
      return "too few samples on vertices other views see";
    case GainFit::black:
      return "its photograph is black where it sees the mesh";
    case GainFit::saturated:
      return "its photograph is saturated where it sees the mesh";
    case GainFit::no_usable_samples:
      return "a colour channel has no sample that fits";
  }
  return "";
}

namespace {

// A view's samples before any fit: how many, how many black, how many clipped.
std::vector<GainFit> screen_gain_views(
    const GainSamples& cache, int n_views,
    const std::function<void(std::vector<std::int64_t>&)>* join) {
  std::vector<std::int64_t> counts(3 * static_cast<std::size_t>(n_views), 0);
  for (std::size_t s = 0; s < cache.values.size(); ++s) {
    const std::size_t j = static_cast<std::size_t>(cache.views[s]);
    const Eigen::Vector3d& b = cache.values[s];
    ++counts[3 * j];
    if (b.maxCoeff() < 5.0 / 255.0) ++counts[3 * j + 1];
    if (b.maxCoeff() >= kClippedSample) ++counts[3 * j + 2];
  }
  if (join) (*join)(counts);
  std::vector<GainFit> fits(static_cast<std::size_t>(n_views), GainFit::fitted);
  for (std::size_t j = 0; j < fits.size(); ++j) {
    const std::int64_t n = counts[3 * j];
    if (n < kGainFitMinSamples)
      fits[j] = GainFit::too_few_samples;
    else if (10 * counts[3 * j + 1] >= 9 * n)
      fits[j] = GainFit::black;
    else if (10 * counts[3 * j + 2] >= 9 * n)
      fits[j] = GainFit::saturated;
  }
  return fits;
}

}  // namespace

void fit_exposure_gains(const GainSamples& cache, double threshold, Eigen::MatrixXd& gains,
                        const std::function<void(std::vector<std::int64_t>&)>* join,
                        std::vector<GainFit>* fits_out) {
  const std::vector<int>& offsets = cache.offsets;
  const std::vector<int>& sample_view_index = cache.views;
  const std::vector<Eigen::Vector3d>& samples = cache.values;
  const int n_views = static_cast<int>(gains.rows());
  const std::size_t n_vertices = offsets.size() - 1;
  // Views that cannot be fitted keep gains of 1 and take no part: a black photograph would
  // otherwise darken every colour and, through the normalisation, every other view's gains.
  std::vector<GainFit> fits = screen_gain_views(cache, n_views, join);
  const auto takes_part = [&fits](int j) { return fits[static_cast<std::size_t>(j)] == GainFit::fitted; };
  for (int j = 0; j < n_views; ++j)
    if (!takes_part(j)) gains.row(j).setOnes();
  // Alternate colours and gains on the cached samples until they settle. Samples further
  // than `threshold` from the model, or clipped, take no part.
  std::vector<Eigen::Vector3d> colors(n_vertices);
  const RobustKernel tukey{RobustLoss::tukey, threshold};
  for (int round = 0; round < 30; ++round) {
    for (std::size_t v = 0; v < n_vertices; ++v) {
      Eigen::Vector3d sum = Eigen::Vector3d::Zero(), weight = Eigen::Vector3d::Zero();
      for (int s = offsets[v]; s < offsets[v + 1]; ++s) {
        const int j = sample_view_index[static_cast<std::size_t>(s)];
        if (!takes_part(j)) continue;
        const Eigen::Vector3d g = gains.row(j).transpose();
        const Eigen::Vector3d value = samples[static_cast<std::size_t>(s)].cwiseQuotient(g);
        for (int c = 0; c < 3; ++c) {
          if (round > 0 && std::fabs(g(c) * colors[v](c) - samples[static_cast<std::size_t>(s)](c)) >= threshold)
            continue;
          sum(c) += value(c);
          weight(c) += 1.0;
        }
      }
      for (int c = 0; c < 3; ++c)
        if (weight(c) > 0.0 || round == 0) colors[v](c) = weight(c) > 0.0 ? sum(c) / weight(c) : 0.0;
    }
    Eigen::MatrixXd num = Eigen::MatrixXd::Zero(n_views, 3), den = num;
    Eigen::VectorXi used = Eigen::VectorXi::Zero(n_views);
    // Sums joined over processes must not depend on how the vertices are split among them.
    std::vector<FixedPointSum> exact_num(join ? 3 * n_views : 0), exact_den(exact_num.size());
    for (std::size_t v = 0; v < n_vertices; ++v)
      for (int s = offsets[v]; s < offsets[v + 1]; ++s) {
        const int j = sample_view_index[static_cast<std::size_t>(s)];
        if (!takes_part(j)) continue;
        const Eigen::Vector3d& b = samples[static_cast<std::size_t>(s)];
        ++used(j);
        for (int c = 0; c < 3; ++c) {
          const double a = colors[v](c);
          const double e = std::fabs(gains(j, c) * a - b(c));
          if (e >= threshold || b(c) >= kClippedSample) continue;  // outlier or clipped
          const double w = tukey.weight(e);
          if (join) {
            add_fixed_point(w * a * b(c), exact_num[3 * j + c]);
            add_fixed_point(w * a * a, exact_den[3 * j + c]);
            continue;
          }
          num(j, c) += w * a * b(c);
          den(j, c) += w * a * a;
        }
      }
    if (join) join_gain_sums(*join, exact_num, exact_den, num, den, used);
    for (int j = 0; j < n_views; ++j) {
      if (!takes_part(j)) continue;
      for (int c = 0; c < 3; ++c)
        gains(j, c) = den(j, c) > 0.0 ? num(j, c) / den(j, c) : 1.0;
      // A channel with nothing to fit leaves the whole view out from the next round on.
      if ((den.row(j).array() <= 0.0).any()) {
        fits[static_cast<std::size_t>(j)] = GainFit::no_usable_samples;
        gains.row(j).setOnes();
      }
    }
    // Normalised over the fitted views; the others stay at exactly 1.
    std::vector<int> fitted;
    for (int j = 0; j < n_views; ++j)
      if (takes_part(j)) fitted.push_back(j);
    if (!fitted.empty())
      for (int c = 0; c < 3; ++c) {
        const double log_mean = gains(fitted, c).array().log().mean();
        if (std::isfinite(log_mean)) gains(fitted, c) *= std::exp(-log_mean);
      }
  }
  if (fits_out) *fits_out = std::move(fits);
}

void estimate_exposure_gains(const Eigen::MatrixXd& V, const std::vector<ColorView>& views,
                             const std::vector<VertexFlags>& trusted, double threshold,
                             Eigen::MatrixXd& gains, std::vector<GainFit>* fits) {
  const int n_views = static_cast<int>(views.size());
  if (gains.rows() != n_views || gains.cols() != 3) gains = Eigen::MatrixXd::Ones(n_views, 3);
  // The samples once, of every stride-th vertex that two or more views trust: a few tens of
  // thousands of vertices pin three numbers per view.
  const Eigen::Index stride = std::max<Eigen::Index>(1, V.rows() / kGainFitVertices);
  std::vector<int> offsets{0}, sample_view_index;
  std::vector<Eigen::Vector3d> samples;
  for (Eigen::Index k = 0; k < V.rows(); k += stride) {
    const std::size_t uk = static_cast<std::size_t>(k);
    const std::size_t first = samples.size();
    for (int j = 0; j < n_views; ++j) {
      Eigen::Vector3d value;
      if (!flag(trusted, static_cast<std::size_t>(j), uk) ||
          !raw_color_sample(views[static_cast<std::size_t>(j)], V.row(k).transpose(), value))
        continue;
      samples.push_back(value);
      sample_view_index.push_back(j);
    }
    if (samples.size() - first < 2) {
      samples.resize(first);
      sample_view_index.resize(first);
      continue;
    }
    offsets.push_back(static_cast<int>(samples.size()));
  }
  GainSamples cache;
  cache.offsets = std::move(offsets);
  cache.views = std::move(sample_view_index);
  cache.values = std::move(samples);
  fit_exposure_gains(cache, threshold, gains, nullptr, fits);
}

}  // namespace velunor
