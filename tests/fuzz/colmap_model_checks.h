#pragma once
// What the COLMAP readers promise of any input, for their fuzz targets: a model they accept
// is whole and consistent, and a failure names the file.

#include <Eigen/Core>
#include <cstdlib>
#include <string>

#include "io/colmap_reader.h"

namespace velunor::fuzz {

// Splits the input at the first kModelSplit: the cameras' file before, the images' after;
// the images' file at the first kPointsSplit after it, the points' file after that. No
// kPointsSplit: no points file.
inline constexpr const char* kModelSplit = "%%images\n";
inline constexpr const char* kPointsSplit = "%%points\n";

inline void split_model(const std::string& input, std::string& cameras, std::string& images,
                        std::string& points, bool& has_points) {
  const std::size_t at = input.find(kModelSplit);
  cameras = input.substr(0, at);
  images = at == std::string::npos ? "" : input.substr(at + std::string(kModelSplit).size());
  const std::size_t points_at = images.find(kPointsSplit);
  has_points = points_at != std::string::npos;
  points = has_points ? images.substr(points_at + std::string(kPointsSplit).size()) : "";
  images = images.substr(0, points_at);
}

inline void check_model(bool ok, const ColmapModel& model, const std::string& error,
                        const std::string& dir) {
  if (!ok) {
    if (error.rfind(dir + "/cameras.", 0) != 0 && error.rfind(dir + "/images.", 0) != 0 &&
        error.rfind(dir + "/points3D.", 0) != 0)
      std::abort();
    return;
  }
  for (const Camera& camera : model.cameras)
    if (!camera_problem(camera).empty()) std::abort();
  for (std::size_t i = 0; i < model.images.size(); ++i) {
    const ColmapImage& image = model.images[i];
    if (i > 0 && !(model.images[i - 1].id < image.id)) std::abort();  // sorted, ids unique
    if (model.camera(image.camera_id) == nullptr || image.name.empty()) std::abort();
    if (!image.cam_from_world.allFinite()) std::abort();
    const Eigen::Matrix3d R = image.cam_from_world.topLeftCorner<3, 3>();
    if (((R.transpose() * R - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff()) > 1e-9)
      std::abort();
    if (image.cam_from_world.row(3) != Eigen::RowVector4d(0, 0, 0, 1)) std::abort();
    for (const ColmapPoint2D& p : image.points2D)
      if (!p.xy.allFinite()) std::abort();
  }
  for (std::size_t k = 0; k < model.points.size(); ++k) {
    const ColmapPoint3D& point = model.points[k];
    if (k > 0 && !(model.points[k - 1].id < point.id)) std::abort();  // sorted, ids unique
    if (!point.xyz.allFinite()) std::abort();
    for (const ColmapTrackElement& e : point.track) {
      const ColmapImage* image = nullptr;
      for (const ColmapImage& i : model.images)
        if (i.id == e.image_id) image = &i;
      if (image == nullptr || e.point2D_idx < 0 ||
          static_cast<std::size_t>(e.point2D_idx) >= image->points2D.size())
        std::abort();
    }
  }
}

}  // namespace velunor::fuzz
