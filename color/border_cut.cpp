#include "color/border_cut.h"

#include <cstddef>

#include "color/project.h"

namespace velunor {

void cut_border_vertices(const Eigen::MatrixXd& V, const Eigen::Matrix4d& pose, VertexFlags& flags,
                         const Intrinsics& intrinsic_params, int width, int height, int margin) {
  const double fx = intrinsic_params[0], fy = intrinsic_params[1];
  const double cx = intrinsic_params[2], cy = intrinsic_params[3];
  // The upper limits are whole pixels; the comparisons stay in double.
  const int u_max = width - margin;
  const int v_max = height - margin;
  const std::size_t n = flags.size() < static_cast<std::size_t>(V.rows())
                            ? flags.size()
                            : static_cast<std::size_t>(V.rows());
  for (std::size_t k = 0; k < n; ++k) {
    if (!flags[k]) continue;
    const Eigen::Vector2d w =
        project_to_pixel(pose, V.row(static_cast<Eigen::Index>(k)).transpose(), fx, fy, cx, cy);
    // Written as "not inside" so that a position that is not a number is cut as well.
    if (!(w(0) >= margin && w(0) <= u_max && w(1) >= margin && w(1) <= v_max)) flags[k] = false;
  }
}

}  // namespace velunor
