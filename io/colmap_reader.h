#pragma once
// COLMAP's sparse model as other tools write it: cameras and registered images, text or
// binary. Points are not read.

#include <Eigen/Core>
#include <iosfwd>
#include <string>
#include <vector>

#include "camera/camera_model.h"

namespace velunor {

struct ColmapImage {
  int id = 0;
  Eigen::Matrix4d cam_from_world = Eigen::Matrix4d::Identity();  // from the unit quaternion
  int camera_id = 0;
  std::string name;  // relative to the photographs' folder; may hold subfolders
};

struct ColmapModel {
  std::vector<Camera> cameras;     // in file order
  std::vector<ColmapImage> images; // sorted by image id
  bool binary = false;             // read from cameras.bin / images.bin

  // The camera with `id`, or nullptr.
  const Camera* camera(int id) const;
};

// Reads `dir`/cameras.txt and images.txt, or, when those are not both there, cameras.bin and
// images.bin. False, with `error` naming the file and the problem (line number for text; what
// is damaged for binary), when a file is missing, damaged or truncated, a camera's model is
// unknown (naming the camera and the model), its parameters are unusable (camera_problem), an
// id repeats, or an image refers to a camera id no camera has. Quaternions are normalized; a
// zero or non-finite quaternion or translation is an error naming the image. `model` is
// only written on success.
bool read_colmap_model(const std::string& dir, ColmapModel& model, std::string& error);

// The same checks on the two files' contents in streams, as read_colmap_model reads them;
// `dir` only names the files in messages. The binary reader needs streams that can seek, to
// know how many bytes remain: no count read from the file is trusted beyond them.
bool read_colmap_text(std::istream& cameras, std::istream& images, const std::string& dir,
                      ColmapModel& model, std::string& error);
bool read_colmap_binary(std::istream& cameras, std::istream& images, const std::string& dir,
                        ColmapModel& model, std::string& error);

}  // namespace velunor
