#pragma once
// Which triangles can land in a view: a test in clip space, free of GL, run before the draw.

#include <array>
#include <cstdint>
#include <vector>

namespace velunor {

// Keeps, in order, the triangles of `indices` (m x 3 vertex indices into `vertices`, n x 3
// floats, both row-major) that may produce a fragment under the column-major clip matrix
// `clip` (projection * modelview, as GL applies it). A triangle goes only when all three
// corners lie outside one of the six clip planes, by a margin well above float rounding, so
// the drawn depth image is the same as with every triangle. When every triangle stays,
// `kept` is left empty (draw `indices` as they are); otherwise it receives the kept
// triangles' indices. `outcodes` is scratch reused between calls. Returns the number kept.
std::size_t cull_triangles_outside_view(const std::vector<float>& vertices,
                                        const std::vector<std::uint32_t>& indices,
                                        const std::array<double, 16>& clip,
                                        std::vector<std::uint8_t>& outcodes,
                                        std::vector<std::uint32_t>& kept);

}  // namespace velunor
