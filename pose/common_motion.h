#pragma once
// The motion that all views share relative to reference poses.
//
// Moving every camera by the same rigid motion of the mesh frame keeps the views' mutual
// agreement and slides the colours over the surface; this measures that part alone.

#include "camera/poses.h"
#include "pose/se3.h"

namespace velunor {

// The mean twist of D_i = reference_i^-1 * poses_i (mesh frame; poses mesh to camera,
// rigid): to first order, poses_i = reference_i * exp(mean) for a common motion alone.
Twist common_motion(const Poses& poses, const Poses& reference);

}  // namespace velunor
