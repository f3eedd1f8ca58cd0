#pragma once
// COLMAP's sparse model as other tools write it: cameras, registered images with their 2D
// points, and the 3D points with their tracks, text or binary.

#include <Eigen/Core>
#include <iosfwd>
#include <string>
#include <vector>

#include "camera/camera_model.h"

namespace velunor {

// A feature of an image: where it lies (COLMAP's pixel convention, the image's corner at 0, 0)
// and the 3D point it observes, or -1 for none.
struct ColmapPoint2D {
  Eigen::Vector2d xy = Eigen::Vector2d::Zero();
  long long point3D_id = -1;
};

// One observation of a 3D point: the image and the index of its 2D point.
struct ColmapTrackElement {
  int image_id = 0;
  int point2D_idx = 0;
};

// A tie point of the model: a 3D point in the model's frame, its colour (0..255), mean
// reprojection error (pixels) and the images that observe it.
struct ColmapPoint3D {
  long long id = 0;
  Eigen::Vector3d xyz = Eigen::Vector3d::Zero();
  Eigen::Vector3i rgb = Eigen::Vector3i::Zero();
  double error = 0;
  std::vector<ColmapTrackElement> track;
};

struct ColmapImage {
  int id = 0;
  Eigen::Matrix4d cam_from_world = Eigen::Matrix4d::Identity();  // from the unit quaternion
  int camera_id = 0;
  std::string name;  // relative to the photographs' folder; may hold subfolders
  std::vector<ColmapPoint2D> points2D;  // in file order
};

struct ColmapModel {
  std::vector<Camera> cameras;     // in file order
  std::vector<ColmapImage> images; // sorted by image id
  // Sorted by id; empty when the model has no points3D file or no points.
  std::vector<ColmapPoint3D> points;
  bool binary = false;             // read from cameras.bin / images.bin

  // The camera with `id`, or nullptr.
  const Camera* camera(int id) const;
};

// Reads `dir`/cameras.txt and images.txt, or, when those are not both there, cameras.bin and
// images.bin, and the points3D file of the same format when it is there (none: no points).
// False, with `error` naming the file and the problem (line number for text; what is damaged
// for binary), when a file is missing, damaged or truncated, a camera's model is unknown
// (naming the camera and the model), its parameters are unusable (camera_problem), an id
// repeats, an image refers to a camera id no camera has, a 2D point or a 3D point's position
// is not finite, or a point's track names an image no image has or a 2D point index beyond
// that image's (naming the point). Quaternions are normalized; a zero or non-finite
// quaternion or translation is an error naming the image. `model` is only written on
// success.
bool read_colmap_model(const std::string& dir, ColmapModel& model, std::string& error);

// The same checks on the files' contents in streams, as read_colmap_model reads them;
// `points` is nullptr when there is no points3D file. `dir` only names the files in messages.
// The binary reader needs streams that can seek, to know how many bytes remain: no count read
// from the file is trusted beyond them.
bool read_colmap_text(std::istream& cameras, std::istream& images, std::istream* points,
                      const std::string& dir, ColmapModel& model, std::string& error);
bool read_colmap_binary(std::istream& cameras, std::istream& images, std::istream* points,
                        const std::string& dir, ColmapModel& model, std::string& error);

}  // namespace velunor
