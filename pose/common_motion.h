#pragma once
// The motion that all views share relative to their start poses, and its removal.
//
// Photometric agreement pins the views to each other, but moving every camera by the same
// rigid motion of the mesh frame slides the colours over the surface and keeps them
// consistent. With independent errors in the start poses, the mean of the views' motions away
// from their start poses is about zero, so that part of a refinement is not trusted.

#include "io/types.h"
#include "pose/se3.h"

namespace velunor {

// The mean twist of D_i = start_i^-1 * poses_i (mesh frame; poses mesh to camera, rigid).
Twist common_motion(const Poses& poses, const Poses& start);

// poses_i = poses_i * exp(-fraction * common_motion(poses, start)) for every view.
void remove_common_motion(Poses& poses, const Poses& start, double fraction);

}  // namespace velunor
