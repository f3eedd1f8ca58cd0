#pragma once
// truth/scene.txt of a COLMAP-format synthetic scene: how its world frame relates to the
// generator's and where its parts lie, for the evaluation.

#include <Eigen/Core>
#include <string>

namespace velunor {

// A generated object point X (metres, object centred at the origin) lies in the project's
// world at units_scale * X + offset.
struct ColmapSceneInfo {
  double units_scale = 1.0;                         // scene units per metre
  Eigen::Vector3d offset = Eigen::Vector3d::Zero();  // the object's centre, scene units
  double object_size = 0.0;  // largest side of the object's bounding box, scene units
  std::string model = "sparse/0";  // start poses, from the scene folder
  std::string images = "images";   // photographs, from the scene folder
  std::string mesh = "mesh.ply";
};

// One "key value" line per field after a "format colmap" line.
bool write_colmap_scene_info(const std::string& path, const ColmapSceneInfo& info,
                             std::string& error);
// False, with `error`, when the file does not open, does not start with "format colmap" or a
// value does not parse; keys it does not know are skipped.
bool read_colmap_scene_info(const std::string& path, ColmapSceneInfo& info, std::string& error);

}  // namespace velunor
