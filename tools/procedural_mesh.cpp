/*
 * Builds a repeatable closed test surface and colours for it. A grid of unit directions is pushed
 * out by a radius function, tied into triangles by index arithmetic alone, and then centred and
 * scaled. Colours are computed from the positions passed in, so moving or rescaling a mesh between
 * two calls changes its pattern.
 */
#include "tools/procedural_mesh.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace velunor {
namespace {

struct Lobe {
  Eigen::Vector3d direction;
  double height;     // relative radius change at the centre
  double sharpness;  // von Mises concentration: larger is narrower
};

// Normalising three independent normal draws gives directions spread evenly over the sphere. The
// generator is shared by both calls in make_blob_mesh, so a different count or draw order for the
// lobes also changes the bumps that follow.
std::vector<Lobe> random_lobes(std::mt19937& rng, int count, double height_lo, double height_hi,
                               double sharp_lo, double sharp_hi) {
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> height(height_lo, height_hi), sharp(sharp_lo, sharp_hi);
  std::vector<Lobe> lobes;
  for (int i = 0; i < count; ++i) {
    Eigen::Vector3d d(normal(rng), normal(rng), normal(rng));
    if (d.norm() < 1e-9) d = Eigen::Vector3d::UnitX();
    lobes.push_back({d.normalized(), height(rng), sharp(rng)});
  }
  return lobes;
}

}  // namespace

void make_blob_mesh(int vertex_count, unsigned seed, double size, Eigen::MatrixXd& V,
                    Eigen::MatrixXi& F) {
  // A request for 1000 vertices gives 45 columns and 22 rings, so 22 * 45 + 2 = 992 vertices; the
  // minima give 34.
  const int n_lon = std::max(8, static_cast<int>(std::lround(std::sqrt(2.0 * vertex_count))));
  const int n_lat = std::max(4, static_cast<int>(std::lround((vertex_count - 2.0) / n_lon)));
  std::mt19937 rng(seed);
  std::vector<Lobe> lobes = random_lobes(rng, 5, 0.35, 0.8, 3.0, 8.0);
  const std::vector<Lobe> bumps = random_lobes(rng, 20, 0.12, 0.25, 15.0, 40.0);
  lobes.insert(lobes.end(), bumps.begin(), bumps.end());
  // Heights are positive and the sine term takes off at most 0.03, so the radius stays above zero
  // and the surface cannot fold through the origin. A lobe adds its full height where d meets its
  // direction.
  auto radius = [&lobes](const Eigen::Vector3d& d) {
    double r = 1.0 + 0.03 * std::sin(3.0 * d.x() + 2.0 * d.y() - d.z());
    for (const Lobe& lobe : lobes)
      r += lobe.height * std::exp(lobe.sharpness * (d.dot(lobe.direction) - 1.0));
    return r;
  };

  const int n = n_lat * n_lon + 2;
  V.resize(n, 3);
  auto put = [&V, &radius](int index, const Eigen::Vector3d& d) {
    V.row(index) = (radius(d) * d).transpose();
  };
  put(0, Eigen::Vector3d::UnitY());
  for (int j = 0; j < n_lat; ++j) {
    const double theta = EIGEN_PI * (j + 1) / (n_lat + 1);
    for (int k = 0; k < n_lon; ++k) {
      const double phi = 2.0 * EIGEN_PI * k / n_lon;
      put(1 + j * n_lon + k, Eigen::Vector3d(std::sin(theta) * std::cos(phi), std::cos(theta),
                                             std::sin(theta) * std::sin(phi)));
    }
  }
  put(n - 1, -Eigen::Vector3d::UnitY());

  // The modulo joins the last column to the first through shared vertices, which leaves no seam.
  auto ring = [n_lon](int j, int k) { return 1 + j * n_lon + (k % n_lon); };
  F.resize(2 * n_lon * n_lat, 3);
  int f = 0;
  for (int k = 0; k < n_lon; ++k) F.row(f++) << 0, ring(0, k + 1), ring(0, k);
  for (int j = 0; j + 1 < n_lat; ++j)
    for (int k = 0; k < n_lon; ++k) {
      // Both triangles run along the diagonal a-d in opposite directions, which keeps their
      // winding consistent.
      const int a = ring(j, k), b = ring(j, k + 1), c = ring(j + 1, k), d = ring(j + 1, k + 1);
      F.row(f++) << a, d, c;
      F.row(f++) << a, b, d;
    }
  for (int k = 0; k < n_lon; ++k) F.row(f++) << n - 1, ring(n_lat - 1, k), ring(n_lat - 1, k + 1);
  normalize_mesh(V, size);
}

void normalize_mesh(Eigen::MatrixXd& V, double size) {
  if (V.rows() == 0) return;
  const Eigen::RowVector3d lo = V.colwise().minCoeff(), hi = V.colwise().maxCoeff();
  V.rowwise() -= 0.5 * (lo + hi);
  const double extent = (hi - lo).maxCoeff();
  if (extent > 0.0) V *= size / extent;
}

Eigen::MatrixXd pattern_colors(const Eigen::MatrixXd& V) {
  const Eigen::Vector3d k1 = Eigen::Vector3d(0.8, 0.5, 0.3).normalized();
  const Eigen::Vector3d k2 = Eigen::Vector3d(-0.2, 0.9, 0.4).normalized();
  const Eigen::Vector3d k3 = Eigen::Vector3d(0.5, -0.3, 0.8).normalized();
  const double cell = 0.08;
  Eigen::MatrixXd C(V.rows(), 3);
  for (Eigen::Index i = 0; i < V.rows(); ++i) {
    const Eigen::Vector3d p = V.row(i).transpose();
    const double s = std::sin(2.0 * EIGEN_PI * p.dot(k1) / 0.18) +
                     0.7 * std::sin(2.0 * EIGEN_PI * p.dot(k2) / 0.11 + 1.0) +
                     0.5 * std::sin(2.0 * EIGEN_PI * p.dot(k3) / 0.06 + 2.0);
    // floor keeps cells equally wide across zero: x = -0.01 falls in cell -1, while a plain cast
    // would give 0. An odd negative sum leaves remainder -1, hence the test against 0.
    const long parity = static_cast<long>(std::floor(p.x() / cell)) +
                        static_cast<long>(std::floor(p.y() / cell)) +
                        static_cast<long>(std::floor(p.z() / cell));
    const double shade = (parity % 2 == 0) ? 1.0 : 0.55;
    for (int c = 0; c < 3; ++c)
      C(i, c) = shade * (0.5 + 0.45 * std::cos(2.0 * EIGEN_PI * (0.35 * s + c / 3.0)));
  }
  return C;
}

}  // namespace velunor
