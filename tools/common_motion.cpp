/*
 * Averages, over views paired by index, the twist by which each pose differs from its reference,
 * taken in the mesh frame.
 */
#include "tools/common_motion.h"

#include <algorithm>

namespace velunor {

Twist common_motion(const std::vector<Rigid3d>& poses, const std::vector<Rigid3d>& reference) {
  Twist mean = Twist::Zero();
  const std::size_t n = std::min(poses.size(), reference.size());
  if (n == 0) return mean;
  for (std::size_t i = 0; i < n; ++i) mean += se3_log(reference[i].inverse() * poses[i]);
  return mean / static_cast<double>(n);
}

}  // namespace velunor
