#include "render/view_cull.h"

#include <cmath>
#include <cstddef>

namespace velunor {
namespace {

// Relative margin: GL's float transform is off by about 1e-7 of the coordinates' size.
constexpr double kMargin = 1e-5;

// One bit per clip plane the point lies beyond: x < -w, x > w, y < -w, y > w, z < -w, z > w.
std::uint8_t outcode(double x, double y, double z, double w) {
  const auto beyond = [](double a, double b) {  // a > b, with room for rounding
    return a - b > kMargin * (std::fabs(a) + std::fabs(b));
  };
  std::uint8_t code = 0;
  if (beyond(-w, x)) code |= 1;
  if (beyond(x, w)) code |= 2;
  if (beyond(-w, y)) code |= 4;
  if (beyond(y, w)) code |= 8;
  if (beyond(-w, z)) code |= 16;
  if (beyond(z, w)) code |= 32;
  return code;
}

}  // namespace

std::size_t cull_triangles_outside_view(const std::vector<float>& vertices,
                                        const std::vector<std::uint32_t>& indices,
                                        const std::array<double, 16>& clip,
                                        std::vector<std::uint8_t>& outcodes,
                                        std::vector<std::uint32_t>& kept) {
  const std::size_t n = vertices.size() / 3;
  outcodes.resize(n);
  const double* M = clip.data();
  for (std::size_t i = 0; i < n; ++i) {
    const double x = vertices[3 * i], y = vertices[3 * i + 1], z = vertices[3 * i + 2];
    outcodes[i] = outcode(M[0] * x + M[4] * y + M[8] * z + M[12],
                          M[1] * x + M[5] * y + M[9] * z + M[13],
                          M[2] * x + M[6] * y + M[10] * z + M[14],
                          M[3] * x + M[7] * y + M[11] * z + M[15]);
  }
  const std::size_t m = indices.size() / 3;
  const auto outside = [&](std::size_t t) {
    return (outcodes[indices[3 * t]] & outcodes[indices[3 * t + 1]] &
            outcodes[indices[3 * t + 2]]) != 0;
  };
  // A view that sees the whole mesh, the common case for an object, needs no copy.
  std::size_t first_out = 0;
  while (first_out < m && !outside(first_out)) ++first_out;
  kept.clear();
  if (first_out == m) return m;
  kept.assign(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(3 * first_out));
  for (std::size_t t = first_out + 1; t < m; ++t)
    if (!outside(t)) kept.insert(kept.end(), &indices[3 * t], &indices[3 * t] + 3);
  return kept.size() / 3;
}

}  // namespace velunor
