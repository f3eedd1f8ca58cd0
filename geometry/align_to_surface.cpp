#include "geometry/align_to_surface.h"

#include <Eigen/Cholesky>
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/mesh_placement.h"
#include "numeric/median.h"

namespace velunor {
namespace {

// Tukey's biweight: full weight for small residuals, none beyond the width.
double tukey_weight(double r, double width) {
  const double u = r / width;
  return std::abs(u) >= 1 ? 0.0 : (1 - u * u) * (1 - u * u);
}

struct Fit {
  Similarity3d S;
  double width = 0;  // Tukey's width, mesh units
  int iterations = 0;
  bool converged = false;
};

// One Gauss-Newton step of the weighted point-to-plane fit on S. The step is a small
// similarity about `centre`: q -> centre + (1 + sigma) (I + [w]x) (q - centre) + tau, with
// unknowns (w, tau, sigma). Returns the step's size, mesh units over the mesh.
double step(const SurfaceDistance& surface, const Eigen::Vector3d& centre, double size,
            const Eigen::Matrix3Xd& points, Fit& fit) {
  const long k = points.cols();
  std::vector<SurfaceHit> hits(k);
  const Eigen::Matrix3Xd q = fit.S.apply(points);
#pragma omp parallel for schedule(dynamic, 256)
  for (long i = 0; i < k; ++i) hits[i] = surface.closest(q.col(i));

  // The width follows the residuals of the points it holds, down to a floor.
  std::vector<double> held;
  for (const SurfaceHit& h : hits)
    if (h.distance < fit.width) held.push_back(h.distance);
  if (!held.empty())
    fit.width = std::max(1e-3 * size, std::min(fit.width, 4.4478 * median_in_place(held)));

  Eigen::Matrix<double, 7, 7> H = Eigen::Matrix<double, 7, 7>::Zero();
  Eigen::Matrix<double, 7, 1> g = Eigen::Matrix<double, 7, 1>::Zero();
  for (long i = 0; i < k; ++i) {
    const SurfaceHit& h = hits[i];
    const Eigen::Vector3d p = q.col(i) - centre;
    const double r = h.normal.dot(q.col(i) - h.point);
    const double w = tukey_weight(h.distance, fit.width);
    if (w <= 0) continue;
    Eigen::Matrix<double, 7, 1> J;
    // Lengths in units of the size, so that the unknowns are of one order.
    J << p.cross(h.normal) / size, h.normal, h.normal.dot(p) / size;
    H += w * J * J.transpose();
    g += w * J * (r / size);
  }
  // Slides along a flat surface are not constrained by it: a little damping keeps them still.
  H.diagonal().array() += 1e-9 * H.trace() + 1e-300;
  const Eigen::Matrix<double, 7, 1> x = -H.ldlt().solve(g);
  if (!x.allFinite()) return 0;
  const Eigen::Vector3d w = x.head<3>();
  Similarity3d delta;
  delta.scale = std::exp(x(6));
  delta.rotation =
      w.norm() > 0 ? Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix()
                   : Eigen::Matrix3d::Identity();
  delta.translation = centre + x.segment<3>(3) * size - delta.scale * delta.rotation * centre;
  fit.S = delta * fit.S;
  // Keep the rotation a rotation over many compositions.
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(fit.S.rotation, Eigen::ComputeFullU | Eigen::ComputeFullV);
  fit.S.rotation = svd.matrixU() * svd.matrixV().transpose();
  ++fit.iterations;
  return x.norm();
}

// Shrinking every point onto one spot of the surface puts them all near it: a fit whose scale
// leaves this factor of its start has taken that way, and is dropped.
constexpr double kScaleDrift = 2;

bool drifted(const Fit& fit, double start_scale) {
  return !(fit.S.scale > start_scale / kScaleDrift && fit.S.scale < start_scale * kScaleDrift);
}

void refine(const SurfaceDistance& surface, const Eigen::Vector3d& centre, double size,
            const Eigen::Matrix3Xd& points, int iterations, Fit& fit) {
  const double start_scale = fit.S.scale;
  for (int it = 0; it < iterations && !drifted(fit, start_scale); ++it) {
    if (step(surface, centre, size, points, fit) < 1e-9) {
      fit.converged = true;
      return;
    }
  }
}

double near_share(const SurfaceDistance& surface, double size, const Eigen::Matrix3Xd& points,
                  const Similarity3d& S) {
  return check_mesh_placement(surface, size, S.apply(points)).near_share;
}

// The per-axis median of the points: their centre, unmoved by the stray ones.
Eigen::Vector3d median_point(const Eigen::Matrix3Xd& points) {
  Eigen::Vector3d m;
  for (int a = 0; a < 3; ++a) {
    std::vector<double> v(points.cols());
    for (Eigen::Index k = 0; k < points.cols(); ++k) v[k] = points(a, k);
    m(a) = median_in_place(v);
  }
  return m;
}

// The diagonal of the box that holds the middle 90 % of the points on each axis.
double points_size(const Eigen::Matrix3Xd& points) {
  Eigen::Vector3d extent;
  for (int a = 0; a < 3; ++a) {
    std::vector<double> v(points.cols());
    for (Eigen::Index k = 0; k < points.cols(); ++k) v[k] = points(a, k);
    std::sort(v.begin(), v.end());
    const std::size_t lo = v.size() / 20, hi = v.size() - 1 - v.size() / 20;
    extent(a) = v[hi] - v[lo];
  }
  return extent.norm();
}

}  // namespace

SurfaceAlignment align_to_surface(const SurfaceDistance& surface, const Eigen::Vector3d& centre,
                                  double size, const Eigen::Matrix3Xd& points) {
  SurfaceAlignment result;
  if (surface.empty() || points.cols() < 7 || !(size > 0)) return result;

  std::vector<Similarity3d> starts = {Similarity3d()};
  const Eigen::Vector3d middle = median_point(points);
  const double spread = points_size(points);
  std::vector<double> scales = {1, 0.5, 2};
  if (spread > 0) scales.push_back(size / spread);
  for (double s = 1e-3; s < 2e3; s *= 10) scales.push_back(s);
  for (double s : scales) {
    Similarity3d S;
    S.scale = s;
    S.translation = centre - s * middle;
    starts.push_back(S);
  }

  Fit best;
  double best_share = -1;
  for (const Similarity3d& start : starts) {
    Fit fit;
    fit.S = start;
    fit.width = 0.1 * size;
    refine(surface, centre, size, points, 10, fit);
    if (drifted(fit, start.scale)) continue;
    const double share = near_share(surface, size, points, fit.S);
    if (share > best_share) {
      best_share = share;
      best = fit;
    }
  }
  if (best_share < 0) return result;
  const Fit kept = best;
  refine(surface, centre, size, points, 200, best);
  if (drifted(best, kept.S.scale)) best = kept;
  result.mesh_from_points = best.S;
  result.near_share = near_share(surface, size, points, best.S);
  result.iterations = best.iterations;
  result.converged = best.converged;
  return result;
}

}  // namespace velunor
