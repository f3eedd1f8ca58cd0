#pragma once
// Cameras for other tools: COLMAP's text model (cameras.txt, images.txt, points3D.txt).

#include <Eigen/Core>
#include <string>
#include <vector>

#include "camera/camera_model.h"
#include "camera/intrinsics.h"
#include "camera/poses.h"
#include "camera/vertex_flags.h"

namespace velunor {

// One image of an exported model.
struct ColmapExportImage {
  int id = 0;
  int camera_id = 0;
  std::string name;
  Eigen::Matrix4d cam_from_world = Eigen::Matrix4d::Identity();  // rotation projected on write
};

// Writes cameras.txt (`cameras` with their models and parameters, principal points in
// COLMAP's convention), images.txt (per image: id, the world-to-camera rotation as a unit
// quaternion with qw >= 0 of its nearest rotation, the translation, camera id, name, then an
// empty line of 2D points) and points3D.txt: every vertex k of `points` (n x 3) that `seen`
// marks, as point k + 1 with its colour (`rgb`, n x 3 in 0..1, rounded to 0..255), error 0
// and an empty track, so that COLMAP's tools show the coloured points. `dir` must exist.
// False, with `error` naming the file, when a pose is not finite or a write fails.
bool write_colmap_model(const std::string& dir, const std::vector<Camera>& cameras,
                        const std::vector<ColmapExportImage>& images,
                        const Eigen::MatrixXd& points, const Eigen::MatrixXd& rgb,
                        const VertexFlags& seen, std::string& error);

// Writes cameras.txt (one PINHOLE camera, id 1: width, height, fx, fy, cx + 0.5, cy + 0.5,
// since COLMAP puts pixel centres at half-integers), images.txt (per view i, id i + 1: the
// world-to-camera rotation as a unit quaternion with qw >= 0, the translation, camera 1,
// image_names[i], then an empty line of 2D points) and an empty points3D.txt into `dir`
// (no camera at all when there are no poses),
// which must exist. World is the mesh's own frame: `poses` are mesh to camera, their rotation
// rotation blocks projected to nearest_rotation (camera/rigid3.h). False, with `error` naming the
// file, on failure.
bool write_colmap_model(const std::string& dir, const Poses& poses,
                        const std::vector<std::string>& image_names, const Intrinsics& intrinsics,
                        int width, int height, std::string& error);

}  // namespace velunor
