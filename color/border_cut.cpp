/*
 * Projects the vertices that are still flagged and unflags those that land outside the image less
 * its margin; a cleared flag is never set again.
 */
#include "color/border_cut.h"

#include <cstddef>

#include "camera/projection.h"

namespace velunor {

void cut_border_vertices(const Eigen::MatrixXd& V, const Eigen::Matrix4d& cam_from_mesh,
                         VertexFlags& flags, const Intrinsics& intrinsic_params, int width,
                         int height, int margin) {
  // The shorter length bounds the loop, so a mismatch reads past neither container.
  const std::size_t n = flags.size() < static_cast<std::size_t>(V.rows())
                            ? flags.size()
                            : static_cast<std::size_t>(V.rows());
  for (std::size_t k = 0; k < n; ++k) {
    if (!flags[k]) continue;
    const Eigen::Vector2d w = project_to_pixel(
        cam_from_mesh, V.row(static_cast<Eigen::Index>(k)).transpose(), intrinsic_params);
    if (!inside_image(w(0), w(1), width, height, margin)) flags[k] = false;
  }
}

}  // namespace velunor
