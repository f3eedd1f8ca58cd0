#pragma once
// The motion that all views share relative to reference poses.
//
// Moving every camera by the same rigid motion of the mesh frame keeps the views' mutual
// agreement and slides the colours over the surface; this measures that part alone.

#include <vector>

#include "camera/rigid3.h"
#include "pose/se3.h"

namespace velunor {

// The mean twist of D_i = reference_i^-1 * poses_i (both mesh to camera; D_i maps the mesh
// frame into itself): to first order, poses_i = reference_i * exp(mean) for a common motion
// alone. Zero without pairs; pairs beyond the shorter list are left out.
Twist common_motion(const std::vector<Rigid3d>& poses, const std::vector<Rigid3d>& reference);

}  // namespace velunor
