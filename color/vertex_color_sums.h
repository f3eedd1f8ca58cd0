#pragma once
// Vertex colours as sums that several processes, each holding some of the views, add up.

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "camera/intrinsics.h"
#include "camera/poses.h"
#include "camera/vertex_flags.h"
#include "io/view.h"

namespace velunor {

// Words per vertex in a colour-sum table: per channel a FixedPointSum (high, low), then the
// number of samples.
inline constexpr int kColorSumWords = 7;

// Adds, for views [first, end), the bilinear samples of each view's float image at the
// projection (poses: mesh to camera) of every vertex of V (n x 3, mesh frame) the view sees
// to `sums` (kColorSumWords * n words, vertex-major; resized and zeroed when of another
// size). Views past the end of poses, views or flags see nothing. The sums are exact, so
// tables of disjoint view sets added word by word give the same table in any grouping.
void add_vertex_color_samples(const Eigen::MatrixXd& V, const Poses& poses,
                              const Intrinsics& intrinsic_params, const std::vector<View>& views,
                              const std::vector<VertexFlags>& visible_vertices_of_poses,
                              int first, int end, std::vector<std::int64_t>& sums);

// C (n x 3) from a table of all views' sums: each channel's sum over the number of samples,
// (0, 0, 0) for a vertex without any. Returns the number of vertices without samples.
long long colors_from_sums(const std::vector<std::int64_t>& sums, Eigen::MatrixXd& C);

}  // namespace velunor
