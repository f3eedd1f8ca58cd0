/*
 * Averages the views' motions since `start` as twists, and takes a chosen fraction of that mean
 * back out of every pose.
 */
#include "pose/common_motion.h"

namespace velunor {

Twist common_motion(const Poses& poses, const Poses& start) {
  Twist mean = Twist::Zero();
  const std::size_t n = std::min(poses.size(), start.size());
  if (n == 0) return mean;
  for (std::size_t i = 0; i < n; ++i) mean += se3_log(rigid_inverse(start[i]) * poses[i]);
  return mean / static_cast<double>(n);
}

void remove_common_motion(Poses& poses, const Poses& start, double fraction) {
  const Twist m = common_motion(poses, start);
  const Eigen::Matrix4d undo = se3_exp(-fraction * m);
  // Multiplying on the right applies the undo in the mesh frame, before each camera's own pose.
  for (Eigen::Matrix4d& pose : poses) pose = pose * undo;
}

}  // namespace velunor
