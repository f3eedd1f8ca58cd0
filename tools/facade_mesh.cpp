/*
 * Builds the wall as a regular grid of vertices, moves each one in or out by the rectangle that
 * covers it, and paints it by material. facade_parts gives the rectangles, make_facade_mesh looks
 * up depth and material per vertex, and facade_color turns position, material and a generic
 * pattern into RGB. Parts and colours work in building units, while the pattern is taken from the
 * mesh after normalize_mesh, so the unscaled vertices are copied before scaling and used again for
 * the colours.
 */
#include "tools/facade_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "tools/procedural_mesh.h"

namespace velunor {
namespace {

// In double: EIGEN_PI is a long double, which would make every sine a slow long double one.
constexpr double kTwoPi = 6.283185307179586;

enum Material { kBrick, kPlaster, kStone, kGlass, kWood, kPaint };

// A part of the front: the rectangle [x0, x1) x [y0, y1) of the wall (building units) stands
// out by z (negative: recessed).
struct Part {
  // z is the final offset from the wall plane; it is not added to that of a part beneath.
  double x0, x1, y0, y1, z;
  Material material;
};

constexpr double kWidth = 4.0, kHeight = 2.5;

// Order matters, since a vertex takes the last part that covers it: glass must precede its
// mullion, and the door must follow the plinth it cuts through.
std::vector<Part> facade_parts() {
  std::vector<Part> parts = {
      {-2.0, 2.0, 0.0, 0.3, 0.06, kStone},    // plinth
      {-2.0, 2.0, 1.15, 1.23, 0.09, kStone},  // storey ledge
  };
  for (const auto& [x0, x1] : {std::pair{-2.0, -1.8}, {-0.8, -0.64}, {0.64, 0.8}, {1.8, 2.0}})
    parts.push_back({x0, x1, 0.0, 2.3, 0.12, kStone});  // pillars
  parts.push_back({-2.0, 2.0, 2.3, 2.42, 0.15, kStone});  // cornice
  struct Window {
    double x0, x1, y0, y1;
  };
  const std::vector<Window> windows = {
      {-1.55, -1.05, 0.5, 1.0},  {1.05, 1.55, 0.5, 1.0},   {-0.58, -0.38, 0.45, 0.95},
      {0.38, 0.58, 0.45, 0.95},  {-1.55, -1.05, 1.45, 2.05}, {1.05, 1.55, 1.45, 2.05},
      {-0.5, -0.1, 1.45, 2.05},  {0.1, 0.5, 1.45, 2.05},
  };
  for (const Window& w : windows) {
    parts.push_back({w.x0 - 0.05, w.x1 + 0.05, w.y0 - 0.06, w.y0, 0.05, kStone});  // sill
    parts.push_back({w.x0, w.x1, w.y0, w.y1, -0.15, kGlass});
    const double mid = 0.5 * (w.x0 + w.x1);
    // Only 0.04 wide, so a grid step above 0.04 (fewer than 101 columns) may miss it.
    parts.push_back({mid - 0.02, mid + 0.02, w.y0, w.y1, -0.06, kPaint});  // mullion
  }
  parts.push_back({-0.3, 0.3, 0.0, 0.98, -0.2, kWood});      // door
  parts.push_back({-0.6, 0.6, 1.28, 1.4, 0.35, kStone});     // balcony slab
  parts.push_back({-1.6, -1.0, 1.03, 1.12, 0.1, kPaint});    // sign
  parts.push_back({1.1, 1.5, 0.32, 0.44, 0.2, kPaint});      // air conditioner
  return parts;
}

// floor keeps the result non-negative left of the centre line, where bx is negative: -0.3 gives
// 0.7.
double fraction(double x) { return x - std::floor(x); }

// A value in [0, 1) that looks random, of two integers and the seed.
double hash01(long a, long b, unsigned seed) {
  // Unsigned arithmetic wraps, so negative columns are well defined. The + 1 keeps row 0, column
  // 0, seed 0 from hashing to zero.
  std::uint64_t h = static_cast<std::uint64_t>(a) * 0x9E3779B97F4A7C15ull ^
                    static_cast<std::uint64_t>(b) * 0xC2B2AE3D27D4EB4Full ^
                    (static_cast<std::uint64_t>(seed) + 1) * 0x165667B19E3779F9ull;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  // The top 53 bits over 2^53: exact in a double and below 1.
  return static_cast<double>(h >> 11) / 9007199254740992.0;
}

// The colour of a point at (bx, by) on the wall (building units) of `material`, given the
// generic pattern's colour `p` there.
Eigen::Vector3d facade_color(double bx, double by, Material material, const Eigen::Vector3d& p,
                             unsigned seed) {
  Eigen::Vector3d c = Eigen::Vector3d::Zero();
  switch (material) {
    case kBrick: {
      // Bricks are 0.25 x 0.1, odd rows shifted by half a brick; mortar fills the first 0.02 of
      // each cell. At (0.3, 0.15): row 1, shifted 0.425, column 1, 0.175 and 0.05 into the cell,
      // so brick.
      const long row = static_cast<long>(std::floor(by / 0.1));
      const double shifted = bx + (row % 2 == 0 ? 0.0 : 0.125);
      const long col = static_cast<long>(std::floor(shifted / 0.25));
      const bool mortar = fraction(shifted / 0.25) * 0.25 < 0.02 || fraction(by / 0.1) * 0.1 < 0.02;
      if (mortar)
        c = 0.8 * Eigen::Vector3d(0.8, 0.78, 0.72) + 0.2 * p;
      else
        c = 0.6 * (0.75 + 0.5 * hash01(row, col, seed)) * Eigen::Vector3d(0.66, 0.33, 0.24) +
            0.4 * p;
      break;
    }
    case kPlaster:
      c = 0.6 * (0.88 + 0.12 * std::sin(kTwoPi * by / 0.18)) *
              Eigen::Vector3d(0.86, 0.8, 0.66) +
          0.4 * p;
      break;
    case kStone: {
      const bool joint = fraction(by / 0.15) * 0.15 < 0.015 ||
                         fraction((bx + 2.0) / 0.45) * 0.45 < 0.015;
      if (joint)
        c = Eigen::Vector3d(0.35, 0.35, 0.33) + 0.2 * p;
      else
        c = 0.65 * Eigen::Vector3d(0.74, 0.73, 0.68) + 0.35 * p;
      break;
    }
    case kGlass:
      c = Eigen::Vector3d(0.1, 0.14, 0.2) + 0.3 * p;
      break;
    case kWood:
      c = 0.7 * (0.8 + 0.2 * std::sin(kTwoPi * bx / 0.06)) *
              Eigen::Vector3d(0.45, 0.27, 0.14) +
          0.3 * p;
      break;
    case kPaint:
      c = 0.6 * Eigen::Vector3d(0.25, 0.42, 0.6) + 0.4 * p;
      break;
  }
  return c.cwiseMax(0.0).cwiseMin(1.0);
}

}  // namespace

void make_facade_mesh(int vertex_count, unsigned seed, double size, Eigen::MatrixXd& V,
                      Eigen::MatrixXi& F, Eigen::MatrixXd& C) {
  const double aspect = kWidth / kHeight;
  // nx * ny comes near vertex_count with nearly square cells: 1000 gives 40 x 25, and the smallest
  // count, 40, gives 8 x 5.
  const int nx = std::max(8, static_cast<int>(std::lround(std::sqrt(vertex_count * aspect))));
  const int ny = std::max(5, static_cast<int>(std::lround(static_cast<double>(vertex_count) / nx)));
  const std::vector<Part> parts = facade_parts();
  V.resize(static_cast<Eigen::Index>(nx) * ny, 3);
  std::vector<Material> materials(static_cast<std::size_t>(nx) * ny);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      // The last column lands on x = 2 and the last row on y = 2.5, which purely half-open
      // rectangles would leave out.
      const double x = -0.5 * kWidth + kWidth * i / (nx - 1), y = kHeight * j / (ny - 1);
      double z = 0.0;
      // 1.19 is the middle of the storey ledge, which covers the change of material.
      Material material = y < 1.19 ? kBrick : kPlaster;
      // Later parts lie on top of earlier ones; the far border belongs to the last cell.
      for (const Part& part : parts)
        if (x >= part.x0 && (x < part.x1 || (part.x1 >= 0.5 * kWidth && x <= part.x1)) &&
            y >= part.y0 && (y < part.y1 || (part.y1 >= kHeight && y <= part.y1))) {
          z = part.z;
          material = part.material;
        }
      V.row(j * nx + i) << x, y, z;
      materials[static_cast<std::size_t>(j) * nx + i] = material;
    }
  F.resize(2 * (nx - 1) * (ny - 1), 3);
  int f = 0;
  for (int j = 0; j + 1 < ny; ++j)
    for (int i = 0; i + 1 < nx; ++i) {
      // a is the lower left corner, b right of it, c above a and d above b; both triangles share
      // the diagonal a-d.
      const int a = j * nx + i, b = a + 1, c = a + nx, d = c + 1;
      F.row(f++) << a, b, d;
      F.row(f++) << a, d, c;
    }
  const Eigen::MatrixXd building = V;
  normalize_mesh(V, size);
  const Eigen::MatrixXd pattern = pattern_colors(V);
  C.resize(V.rows(), 3);
  for (Eigen::Index k = 0; k < V.rows(); ++k)
    C.row(k) = facade_color(building(k, 0), building(k, 1),
                            materials[static_cast<std::size_t>(k)],
                            pattern.row(k).transpose(), seed)
                   .transpose();
}

}  // namespace velunor
