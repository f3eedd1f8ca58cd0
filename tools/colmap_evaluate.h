#pragma once
// Evaluation of a run on a generated COLMAP project against its truth.

#include <string>

#include "tools/evaluate.h"

namespace velunor {

// Evaluates the project in `scene_dir` (truth/scene.txt, truth/colmap, truth/true_colors.ply,
// truth/seen_vertices.txt): the start poses of the project's model and a run's
// out/colmap/images.txt are matched to the truth by image name, whatever their order or ids,
// and compared as object-to-camera poses (the object's centre at the origin, scene units);
// out/colored_mesh.ply as native scenes have it, with the photometric error over the
// photographs undistorted as the cameras declare. The truth and the start poses must be
// readable and name every view; a missing or incomplete result is reported on standard error
// and left out.
bool evaluate_colmap_scene(const std::string& scene_dir, const std::string& baseline_ply,
                           Evaluation& evaluation, std::string& error);

}  // namespace velunor
