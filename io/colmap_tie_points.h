#pragma once
// A COLMAP model's tie points as the run uses them.

#include "camera/tie_points.h"
#include "io/colmap_reader.h"

namespace velunor {

// The model's 3D points (its frame, which is the mesh's) and, per image in model.images
// order (the run's view order), its 2D points that observe one of them, moved from the
// photograph's lens into the pinhole the photograph is undistorted into
// (undistorted_intrinsics of its camera) and into this program's pixel convention.
// Observations whose point id no point has are left out. Empty when the model has no points.
TiePoints tie_points_of(const ColmapModel& model);

}  // namespace velunor
