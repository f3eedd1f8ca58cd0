#pragma once
// Cameras for other tools: COLMAP's text model (cameras.txt, images.txt, points3D.txt).

#include <Eigen/Core>
#include <string>
#include <vector>

#include "camera/intrinsics.h"
#include "camera/poses.h"

namespace velunor {

// Writes cameras.txt (one PINHOLE camera, id 1: width, height, fx, fy, cx + 0.5, cy + 0.5,
// since COLMAP puts pixel centres at half-integers), images.txt (per view i, id i + 1: the
// world-to-camera rotation as a unit quaternion with qw >= 0, the translation, camera 1,
// image_names[i], then an empty line of 2D points) and an empty points3D.txt into `dir`,
// which must exist. World is the mesh's own frame: `poses` are mesh to camera, their rotation
// rotation blocks projected to nearest_rotation (camera/rigid3.h). False, with `error` naming the
// file, on failure.
bool write_colmap_model(const std::string& dir, const Poses& poses,
                        const std::vector<std::string>& image_names, const Intrinsics& intrinsics,
                        int width, int height, std::string& error);

}  // namespace velunor
