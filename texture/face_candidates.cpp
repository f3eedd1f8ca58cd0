/*
 * Rates each view for each face. A view counts if all three corners are seen and project inside
 * its photograph; the face's pixels there give a mean colour and gradient, and projected area
 * times gradient gives the quality. The colours are then compared across the face's views, and
 * those far from the median are dropped.
 */
#include "texture/face_candidates.h"

#include <algorithm>
#include <cmath>

#include "camera/projection.h"
#include "image/gradient_image.h"

namespace velunor {
namespace {

// Keeps flat faces ranked by their area: a view of a uniform face is still better close up.
constexpr double kGradientFloor = 0.02;

// Takes a copy because nth_element reorders it; `values` must not be empty. For an even count the
// two middle values are averaged: {1, 2, 3, 4} finds 3 at mid, then 2 as the largest below it, and
// returns 2.5.
double median_of(std::vector<double> values) {
  const std::size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + mid, values.end());
  double m = values[mid];
  if (values.size() % 2 == 0)
    m = 0.5 * (m + *std::max_element(values.begin(), values.begin() + mid));
  return m;
}

// The mean colour and gradient magnitude over the pixels whose centres lie inside the
// triangle p (pixels); the nearest pixel to the centroid when none does (a tiny face).
void face_pixels(const Eigen::Vector2d p[3], const TextureView& view, Eigen::Vector3d& colour,
                 double& gradient) {
  const cv::Mat& image = *view.image;
  // Ceil and floor keep just the pixel centres within the triangle's box, clipped to the image: x
  // from 2.3 to 5.8 gives columns 3 to 5.
  const int u0 = std::max(0, static_cast<int>(std::ceil(std::min({p[0].x(), p[1].x(), p[2].x()}))));
  const int u1 = std::min(image.cols - 1,
                          static_cast<int>(std::floor(std::max({p[0].x(), p[1].x(), p[2].x()}))));
  const int v0 = std::max(0, static_cast<int>(std::ceil(std::min({p[0].y(), p[1].y(), p[2].y()}))));
  const int v1 = std::min(image.rows - 1,
                          static_cast<int>(std::floor(std::max({p[0].y(), p[1].y(), p[2].y()}))));
  const auto edge = [](const Eigen::Vector2d& a, const Eigen::Vector2d& b, double u, double v) {
    return (b.x() - a.x()) * (v - a.y()) - (b.y() - a.y()) * (u - a.x());
  };
  // Twice the signed area. Dividing the edge values by it cancels the sign, so triangles of either
  // winding pass the same inside test.
  const double area2 = edge(p[0], p[1], p[2].x(), p[2].y());
  colour.setZero();
  gradient = 0;
  int n = 0;
  const auto add = [&](int u, int v) {
    const cv::Vec3f& c = image.at<cv::Vec3f>(v, u);
    colour += Eigen::Vector3d(c[0], c[1], c[2]);
    // Without gradient images the gradient stays 0, and the quality then depends on the area
    // alone.
    if (view.grad_x && view.grad_y && !view.grad_x->empty()) {
      const cv::Vec3f& gx = view.grad_x->at<cv::Vec3f>(v, u);
      const cv::Vec3f& gy = view.grad_y->at<cv::Vec3f>(v, u);
      double g2 = 0;
      for (int k = 0; k < 3; ++k) g2 += double(gx[k]) * gx[k] + double(gy[k]) * gy[k];
      gradient += std::sqrt(g2 / 3.0) * kSobelToDerivative;
    }
    ++n;
  };
  if (area2 != 0)
    for (int v = v0; v <= v1; ++v)
      for (int u = u0; u <= u1; ++u) {
        const double w0 = edge(p[1], p[2], u, v) / area2;
        const double w1 = edge(p[2], p[0], u, v) / area2;
        if (w0 >= 0 && w1 >= 0 && w0 + w1 <= 1) add(u, v);
      }
  // Also covers a triangle of zero area, and ensures n is at least 1 for the divisions below.
  if (n == 0) {
    const Eigen::Vector2d c = (p[0] + p[1] + p[2]) / 3.0;
    add(std::clamp(static_cast<int>(std::lround(c.x())), 0, image.cols - 1),
        std::clamp(static_cast<int>(std::lround(c.y())), 0, image.rows - 1));
  }
  colour /= n;
  gradient /= n;
}

}  // namespace

void drop_inconsistent(std::vector<FaceCandidate>& candidates, double min_colour_gap) {
  if (candidates.size() < 3) return;
  Eigen::Vector3d median;
  for (int k = 0; k < 3; ++k) {
    std::vector<double> channel;
    for (const FaceCandidate& c : candidates) channel.push_back(c.colour(k));
    // The median is taken per channel, so the resulting colour need not be that of any one
    // candidate.
    median(k) = median_of(channel);
  }
  std::vector<double> distance;
  for (const FaceCandidate& c : candidates) distance.push_back((c.colour - median).norm());
  // 1.4826 × MAD estimates a normal spread's deviation.
  const double limit = std::max(3.0 * 1.4826 * median_of(distance), min_colour_gap);
  // The limit is no smaller than the median distance, so at least half of the candidates stay.
  // Their order, ascending by view, is kept.
  std::vector<FaceCandidate> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (distance[i] <= limit) kept.push_back(candidates[i]);
  candidates.swap(kept);
}

std::vector<std::vector<FaceCandidate>> face_candidates(const Eigen::MatrixXd& V,
                                                        const Eigen::MatrixXi& F,
                                                        const std::vector<TextureView>& views,
                                                        double min_colour_gap) {
  const int m = static_cast<int>(F.rows());
  std::vector<std::vector<FaceCandidate>> candidates(m);
#pragma omp parallel for schedule(dynamic, 256)
  // Each iteration writes its own entry of `candidates` alone, so the threads need no lock.
  for (int f = 0; f < m; ++f) {
    for (int i = 0; i < static_cast<int>(views.size()); ++i) {
      const TextureView& view = views[i];
      if (!view.image || view.image->empty() || !view.visible) continue;
      const VertexFlags& seen = *view.visible;
      Eigen::Vector2d p[3];
      bool usable = true;
      for (int k = 0; k < 3 && usable; ++k) {
        const int vertex = F(f, k);
        // A vertex beyond the end of the flags counts as unseen. The loop stops at the first
        // corner that fails, so `p` is complete only when `usable` is still true.
        if (vertex >= static_cast<int>(seen.size()) || !seen[vertex])
          usable = false;
        else {
          const Eigen::Vector4d X =
              view.cam_from_mesh * Eigen::Vector4d(V(vertex, 0), V(vertex, 1), V(vertex, 2), 1.0);
          usable =
              project_checked(X.head<3>(), view.camera.K, p[k]) &&
              inside_image(p[k].x(), p[k].y(), view.image->cols, view.image->rows, kImageMargin);
        }
      }
      if (!usable) continue;
      const double area = 0.5 * std::abs((p[1] - p[0]).x() * (p[2] - p[0]).y() -
                                         (p[1] - p[0]).y() * (p[2] - p[0]).x());
      FaceCandidate c;
      c.view = i;
      double gradient = 0;
      face_pixels(p, view, c.colour, gradient);
      // The same division as in cut_patch, so views are compared by the colours their texture
      // would have.
      c.colour = c.colour.cwiseQuotient(view.gains);
      // With an area of 50 pixels, a flat face scores 50 × 0.02 = 1 and one of gradient 0.08
      // scores 5.
      c.quality = area * (gradient + kGradientFloor);
      candidates[f].push_back(c);
    }
    drop_inconsistent(candidates[f], min_colour_gap);
  }
  return candidates;
}

}  // namespace velunor
