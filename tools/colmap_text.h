#pragma once
// COLMAP text models as the scene tool writes them for generated projects and reads them
// back from a run's export: several lens cameras, images under their own names.

#include <Eigen/Core>
#include <string>
#include <vector>

#include "camera/camera_model.h"
#include "io/colmap_reader.h"

namespace velunor {

struct ColmapView {
  int image_id = 0;
  Eigen::Matrix4d cam_from_world = Eigen::Matrix4d::Identity();
  int camera_id = 0;
  std::string name;  // relative to the photographs' folder, '/' between folders
  std::vector<ColmapPoint2D> points2D;  // written only; COLMAP's pixel convention
};

// Writes `dir`/cameras.txt (cameras in order, parameters at full precision), images.txt (the
// views in the order given: id, world-to-camera quaternion with QW >= 0 and translation,
// camera id, name, then the line of its 2D points) and points3D.txt with `points` (ids,
// positions in the world, colours, errors and tracks as given). `dir` must exist. False, with
// the file in `error`, when a file cannot be written.
bool write_colmap_text(const std::string& dir, const std::vector<Camera>& cameras,
                       const std::vector<ColmapView>& views, std::string& error,
                       const std::vector<ColmapPoint3D>& points = {});

// Reads `dir`/cameras.txt and images.txt: cameras in file order, views sorted by image id.
// False, with the file and line in `error`, when a file is missing, a data line does not parse,
// a camera model is unknown, an id repeats or an image names a camera that is not there.
bool read_colmap_text(const std::string& dir, std::vector<Camera>& cameras,
                      std::vector<ColmapView>& views, std::string& error);

}  // namespace velunor
