#pragma once
// COLMAP text models as the scene tool writes them for generated projects and reads them
// back from a run's export: several lens cameras, images under their own names.

#include <Eigen/Core>
#include <string>
#include <vector>

#include "camera/camera_model.h"

namespace velunor {

struct ColmapView {
  int image_id = 0;
  Eigen::Matrix4d cam_from_world = Eigen::Matrix4d::Identity();
  int camera_id = 0;
  std::string name;  // relative to the photographs' folder, '/' between folders
};

// Writes `dir`/cameras.txt (cameras in order, parameters at full precision), images.txt (the
// views in the order given: id, world-to-camera quaternion with QW >= 0 and translation,
// camera id, name, then an empty line of 2D points) and a points3D.txt without points. `dir`
// must exist. False, with the file in `error`, when a file cannot be written.
bool write_colmap_text(const std::string& dir, const std::vector<Camera>& cameras,
                       const std::vector<ColmapView>& views, std::string& error);

// Reads `dir`/cameras.txt and images.txt: cameras in file order, views sorted by image id.
// False, with the file and line in `error`, when a file is missing, a data line does not parse,
// a camera model is unknown, an id repeats or an image names a camera that is not there.
bool read_colmap_text(const std::string& dir, std::vector<Camera>& cameras,
                      std::vector<ColmapView>& views, std::string& error);

}  // namespace velunor
