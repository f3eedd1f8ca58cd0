#pragma once
// The run's list of camera poses.

#include <Eigen/Core>
#include <vector>

namespace velunor {

// One 4 x 4 pose per view, in view order; which frames they map says the name of the list
// (see camera/frames.h). General matrices rather than Rigid3d: the classic refinement's
// first-order updates leave the rotation blocks only near-orthonormal.
using Poses = std::vector<Eigen::Matrix4d>;

}  // namespace velunor
