#pragma once
// The plain mean colour of every vertex over the views that see it, as exact sums that
// processes holding different views add up: one process and several give the same bits.

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "color/robust_colors.h"
#include "camera/poses.h"
#include "camera/vertex_flags.h"
#include "numeric/parallel.h"

namespace velunor {

// Words per vertex in a colour-sum table: per channel a FixedPointSum (high, low), then the
// number of samples.
inline constexpr int kColorSumWords = 7;

// Adds, for views [first, end), the bilinear sample of each view's image at the projection
// of every vertex of V (n x 3, mesh frame) the view sees, divided by the view's gains, to
// `sums` (kColorSumWords * n words, vertex-major; resized and zeroed when of another size).
// Views past the end of `views` or `flags`, and views without an image, give nothing. The
// sums are exact, so tables of disjoint view sets added word by word give the same table in
// any grouping.
void add_vertex_color_samples(const Eigen::MatrixXd& V, const std::vector<ColorView>& views,
                              const std::vector<VertexFlags>& flags, int first, int end,
                              std::vector<std::int64_t>& sums);

// C (n x 3) from a table of all views' sums: each channel's sum over the number of samples,
// (0, 0, 0) for a vertex without any. Returns the number of vertices without samples.
long long colors_from_sums(const std::vector<std::int64_t>& sums, Eigen::MatrixXd& C);

}  // namespace velunor
