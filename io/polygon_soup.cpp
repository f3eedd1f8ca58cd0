/*
 * Turns a polygon soup into vertex and triangle matrices in two phases. The first only validates
 * the soup and counts triangles, stopping at the first problem. The second allocates and fills
 * without any checks, so it relies on every test before it.
 */
#include "io/polygon_soup.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace velunor {

bool soup_to_mesh(const PolygonSoup& soup, Eigen::MatrixXd& V, Eigen::MatrixXi& F,
                  std::string& reason) {
  const std::size_t n = soup.vertex_count();
  const std::size_t n_polygons = soup.polygon_count();
  if (n == 0) {
    reason = "has no vertices";
    return false;
  }
  if (n_polygons == 0) {
    reason = "has no faces";
    return false;
  }
  // F stores indices as int, so this bound is what lets the casts in the fill loop keep every
  // index intact.
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    reason = "has too many vertices";
    return false;
  }

  std::size_t n_triangles = 0;
  for (std::size_t f = 0; f < n_polygons; ++f) {
    const std::size_t begin = soup.offsets[f], end = soup.offsets[f + 1];
    const std::size_t size = end - begin;
    if (size < 3) {
      reason = "face " + std::to_string(f) + " has " + std::to_string(size) +
               " corners (at least 3 needed)";
      return false;
    }
    for (std::size_t k = begin; k < end; ++k) {
      // The indices are unsigned, so this one comparison also catches negative ones: with a 64-bit
      // size_t, -1 is stored as 18446744073709551615.
      if (soup.corners[k] >= n) {
        // A negative index of the file wrapped around when it was stored.
        const auto signed_index = static_cast<std::int64_t>(soup.corners[k]);
        reason = "face " + std::to_string(f) + " refers to vertex " +
                 (signed_index < 0 ? std::to_string(signed_index) + ", a negative index"
                                   : std::to_string(soup.corners[k]) + " but there are only " +
                                         std::to_string(n) + " vertices");
        return false;
      }
    }
    // A fan over k corners gives k - 2 triangles, so a quad and a pentagon add 2 + 3 = 5 rows. The
    // size check above keeps this from wrapping below zero.
    n_triangles += size - 2;
  }
  if (n_triangles > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    reason = "has too many faces";
    return false;
  }

  for (std::size_t i = 0; i < n; ++i) {
    const double* p = &soup.xyz[3 * i];
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
      reason = "vertex " + std::to_string(i) + " has a coordinate that is not finite";
      return false;
    }
  }

  Eigen::MatrixXd V_read(n, 3);
  for (std::size_t i = 0; i < n; ++i) {
    const auto row = static_cast<Eigen::Index>(i);
    V_read(row, 0) = soup.xyz[3 * i];
    V_read(row, 1) = soup.xyz[3 * i + 1];
    V_read(row, 2) = soup.xyz[3 * i + 2];
  }
  // Fan triangulation (0, i, i + 1) keeps the polygon's orientation.
  Eigen::MatrixXi F_read(static_cast<Eigen::Index>(n_triangles), 3);
  Eigen::Index row = 0;
  for (std::size_t f = 0; f < n_polygons; ++f) {
    const std::size_t begin = soup.offsets[f], end = soup.offsets[f + 1];
    // Corners 7 8 9 5 give (7, 8, 9) and (7, 9, 5), exactly the rows counted above.
    for (std::size_t k = begin + 1; k + 1 < end; ++k) {
      F_read(row, 0) = static_cast<int>(soup.corners[begin]);
      F_read(row, 1) = static_cast<int>(soup.corners[k]);
      F_read(row, 2) = static_cast<int>(soup.corners[k + 1]);
      ++row;
    }
  }
  // Swapping last means the caller's matrices change only once both results are complete.
  V.swap(V_read);
  F.swap(F_read);
  return true;
}

}  // namespace velunor
