/*
 * Gathers colour samples per vertex into a flat integer table, then turns the finished table into
 * mean colours. Each vertex's words are unpacked into three fixed-point accumulators, fed one
 * sample per view that sees the vertex, and packed back beside a sample count. The first function
 * adds to what the table holds, so it can run over successive view ranges before the second
 * divides.
 */
#include "color/vertex_color_sums.h"

#include <algorithm>

#include "camera/poses.h"
#include "camera/projection.h"
#include "camera/vertex_flags.h"
#include "image/sample_bilinear.h"
#include "numeric/fixed_point_sum.h"
#include "numeric/parallel.h"

namespace velunor {

void add_vertex_color_samples(const Eigen::MatrixXd& V, const std::vector<ColorView>& views,
                              const std::vector<VertexFlags>& flags, int first, int end,
                              std::vector<std::int64_t>& sums) {
  const Eigen::Index n = V.rows();
  const std::size_t words = static_cast<std::size_t>(n) * kColorSumWords;
  // A table that already fits is continued, not cleared: passing it again for the same views would
  // count them twice.
  if (sums.size() != words) sums.assign(words, 0);
  end = std::min(end, static_cast<int>(std::min(views.size(), flags.size())));
  first = std::max(first, 0);

  // Vertex by vertex, so that threads write disjoint words.
#pragma omp parallel for schedule(static) if (n >= kParallelMinVertices)
  for (Eigen::Index k = 0; k < n; ++k) {
    const std::size_t uk = static_cast<std::size_t>(k);
    // Vertex 2, for instance, owns words 14 to 20: its channels take 14 to 19 and its count 20.
    std::int64_t* w = sums.data() + uk * kColorSumWords;
    FixedPointSum channel[3];
    for (int c = 0; c < 3; ++c) channel[c] = {w[2 * c], w[2 * c + 1]};
    const Eigen::Vector3d p = V.row(k).transpose();
    for (int j = first; j < end; ++j) {
      const VertexFlags& seen = flags[j];
      const ColorView& view = views[j];
      if (uk >= seen.size() || !seen[uk] || view.level == nullptr || view.level->image.empty())
        continue;
      const Eigen::Vector2d px = project_to_pixel(view.pose, p, view.level->K);
      // A gain of 1 divides exactly: without exposure the sample is the pixel as it is.
      const Eigen::Vector3d color =
          sample_bilinear(view.level->image, px(0), px(1)).cwiseQuotient(view.gains);
      for (int c = 0; c < 3; ++c) add_fixed_point(color(c), channel[c]);
      // One count serves the three channels, so it goes up once per sample.
      ++w[6];
    }
    for (int c = 0; c < 3; ++c) {
      w[2 * c] = channel[c].high;
      w[2 * c + 1] = channel[c].low;
    }
  }
}

long long colors_from_sums(const std::vector<std::int64_t>& sums, Eigen::MatrixXd& C) {
  const Eigen::Index n = static_cast<Eigen::Index>(sums.size() / kColorSumWords);
  if (C.rows() != n || C.cols() != 3) C.resize(n, 3);
  long long unseen = 0;
  for (Eigen::Index k = 0; k < n; ++k) {
    const std::int64_t* w = sums.data() + static_cast<std::size_t>(k) * kColorSumWords;
    const std::int64_t count = w[6];
    // A zero count must not reach the division below.
    if (count == 0) ++unseen;
    for (int c = 0; c < 3; ++c)
      C(k, c) = count == 0 ? 0.0
                           : fixed_point_value({w[2 * c], w[2 * c + 1]}) / static_cast<double>(count);
  }
  return unseen;
}

}  // namespace velunor
