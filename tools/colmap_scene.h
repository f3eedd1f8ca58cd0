#pragma once
// Synthetic scenes as COLMAP projects: sparse/0 with the start poses, photographs under
// images/ taken through lens cameras, the mesh in the project's own units and place.

#include <Eigen/Core>
#include <string>

#include "tools/scene_generator.h"

namespace velunor {

struct ColmapSceneOptions {
  double units_scale = 1000.0;  // scene units per metre: millimetres
  // Where the object's centre lies in the project's world, scene units: far from the origin,
  // as survey coordinates are.
  Eigen::Vector3d offset{1e6, 5e6, 0.0};
  int cameras = 3;          // 1 .. kMaxSceneCameras, views assigned round-robin
  bool distortion = true;   // the cameras' table distortion, or pinhole models
  bool jpeg = true;         // photographs as JPEG, else PNG
  int jpeg_quality = 92;
  // Tie points in sparse/0 (scene_tie_points): at most this many, 0 for none.
  int tie_points = 1000;
};

// Empty when the options make a project; else what is wrong.
std::string colmap_scene_options_problem(const ColmapSceneOptions& colmap);

// The photograph's name, relative to images/, of `view` (from 0) taken with camera index
// `camera` (from 0): some in subfolders, each camera its own style and extension.
std::string colmap_photo_name(int view, int camera, bool jpeg);

// Generates the project under options.out_dir: sparse/0/{cameras,images,points3D}.txt (start
// poses; images.txt lists the views camera by camera; tie points true in the world, observed
// from the true poses), images/..., mesh.ply, and truth/ with
// true_colors.ply, seen_vertices.txt, colmap/ (the true poses as a text model of the same
// cameras and names), scene.txt (ColmapSceneInfo) and, with an exposure spread,
// exposure_gains.txt. Options common to both formats mean what they mean for native scenes;
// translations (trans_noise) stay in metres before scaling. With one camera, no distortion,
// PNG, units_scale 1 and offset 0, the photographs and start poses are those of the native
// scene of the same options.
bool generate_colmap_scene(const SceneOptions& options, const ColmapSceneOptions& colmap,
                           std::string& error);

}  // namespace velunor
