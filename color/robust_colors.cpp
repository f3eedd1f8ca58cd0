#include "color/robust_colors.h"

#include <algorithm>
#include <cmath>

#include "color/sample_bilinear.h"

namespace velunor {
namespace {

struct Sample {
  Eigen::Vector3d value;
  double weight;
};

// The sample of vertex p (mesh frame, normal n) in `view`; false behind the camera.
bool sample_view(const ColorView& view, const Eigen::Vector3d& p, const Eigen::Vector3d& n,
                 Sample& s) {
  const Eigen::Matrix3d R = view.pose.topLeftCorner<3, 3>();
  const Eigen::Vector3d X = R * p + view.pose.topRightCorner<3, 1>();
  if (!(X(2) > 0.0)) return false;
  const Pinhole& K = view.K;
  const double u = K.fx * X(0) / X(2) + K.cx;
  const double v = K.fy * X(1) / X(2) + K.cy;
  s.value = sample_bilinear(*view.image, u, v).cwiseQuotient(view.gains);
  const double d2 = X.squaredNorm();
  // Facing the camera: the normal points against the ray X.
  const double cosine = -(R * n).dot(X) / std::sqrt(d2);
  s.weight = std::max(cosine, 0.05) / d2;
  return true;
}

double median_of(std::vector<double>& values) {
  const std::size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(mid), values.end());
  if (values.size() % 2 == 1) return values[mid];
  const double upper = values[mid];
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<long>(mid));
  return 0.5 * (lower + upper);
}

// The weighted mean of the samples that lie near their median.
Eigen::Vector3d robust_mean(const std::vector<Sample>& samples, std::vector<double>& scratch,
                            bool reject_outliers) {
  if (reject_outliers && samples.size() >= 3) {
    Eigen::Vector3d median;
    for (int c = 0; c < 3; ++c) {
      scratch.clear();
      for (const Sample& s : samples) scratch.push_back(s.value(c));
      median(c) = median_of(scratch);
    }
    scratch.clear();
    for (const Sample& s : samples) scratch.push_back((s.value - median).norm());
    std::vector<double> distances = scratch;
    const double mad = median_of(scratch);
    const double limit = std::max(3.0 * 1.4826 * mad, 0.04);
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    double weight = 0.0;
    for (std::size_t j = 0; j < samples.size(); ++j) {
      if (distances[j] > limit) continue;
      sum += samples[j].weight * samples[j].value;
      weight += samples[j].weight;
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

bool flag(const std::vector<VertexFlags>& flags, std::size_t view, std::size_t k) {
  return view < flags.size() && k < flags[view].size() && flags[view][k];
}

}  // namespace

void estimate_robust_colors(const Eigen::MatrixXd& V, const Eigen::Matrix3Xd& N,
                            const std::vector<ColorView>& views,
                            const std::vector<VertexFlags>& trusted,
                            const std::vector<VertexFlags>& visible, Eigen::MatrixXd& C,
                            const RobustColorOptions& options) {
  const Eigen::Index n = V.rows();
  C.resize(n, 3);
#pragma omp parallel if (n >= kParallelMinVertices)
  {
    std::vector<Sample> samples;
    std::vector<double> scratch;
#pragma omp for schedule(static)
    for (Eigen::Index k = 0; k < n; ++k) {
      const std::size_t uk = static_cast<std::size_t>(k);
      const Eigen::Vector3d p = V.row(k).transpose();
      const Eigen::Vector3d normal = k < N.cols() ? Eigen::Vector3d(N.col(k)) : Eigen::Vector3d::Zero();
      samples.clear();
      for (int pass = 0; pass < 2 && samples.empty(); ++pass) {
        const std::vector<VertexFlags>& flags = pass == 0 ? trusted : visible;
        for (std::size_t j = 0; j < views.size(); ++j) {
          Sample s;
          if (!flag(flags, j, uk) || !sample_view(views[j], p, normal, s)) continue;
          if (!options.weighted) s.weight = 1.0;
          samples.push_back(s);
        }
      }
      C.row(k) = robust_mean(samples, scratch, options.reject_outliers).transpose();
    }
  }
}

void estimate_exposure_gains(const Eigen::MatrixXd& V, const Eigen::MatrixXd& C,
                             const std::vector<ColorView>& views,
                             const std::vector<VertexFlags>& trusted, double threshold,
                             Eigen::MatrixXd& gains) {
  const int n_views = static_cast<int>(views.size());
  if (gains.rows() != n_views || gains.cols() != 3) gains = Eigen::MatrixXd::Ones(n_views, 3);
#pragma omp parallel for schedule(dynamic, 1) if (V.rows() >= kParallelMinVertices)
  for (int j = 0; j < n_views; ++j) {
    const ColorView& view = views[static_cast<std::size_t>(j)];
    // The raw samples once; only the weights change between rounds.
    std::vector<Eigen::Vector3d> image_values, vertex_colors;
    const Eigen::Matrix3d R = view.pose.topLeftCorner<3, 3>();
    for (Eigen::Index k = 0; k < V.rows(); ++k) {
      if (!flag(trusted, static_cast<std::size_t>(j), static_cast<std::size_t>(k))) continue;
      const Eigen::Vector3d X = R * V.row(k).transpose() + view.pose.topRightCorner<3, 1>();
      if (!(X(2) > 0.0)) continue;
      const double u = view.K.fx * X(0) / X(2) + view.K.cx;
      const double v = view.K.fy * X(1) / X(2) + view.K.cy;
      image_values.push_back(sample_bilinear(*view.image, u, v));
      vertex_colors.push_back(C.row(k).transpose());
    }
    if (image_values.size() < 50) {
      gains.row(j).setOnes();
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      double g = gains(j, c) > 0.0 ? gains(j, c) : 1.0;
      for (int round = 0; round < 4; ++round) {
        double num = 0.0, den = 0.0;
        for (std::size_t k = 0; k < image_values.size(); ++k) {
          const double a = vertex_colors[k](c), b = image_values[k](c);
          const double e = std::fabs(g * a - b);
          if (e >= threshold || b >= 0.995) continue;  // outlier or clipped
          const double q = 1.0 - (e / threshold) * (e / threshold);
          num += q * q * a * b;
          den += q * q * a * a;
        }
        if (den > 0.0) g = num / den;
      }
      gains(j, c) = g;
    }
  }
  for (int c = 0; c < 3; ++c) {
    const double log_mean = gains.col(c).array().log().mean();
    if (std::isfinite(log_mean)) gains.col(c) *= std::exp(-log_mean);
  }
}

}  // namespace velunor
