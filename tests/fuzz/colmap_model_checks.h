#pragma once
// What the COLMAP readers promise of any input, for their fuzz targets: a model they accept
// is whole and consistent, and a failure names the file.

#include <Eigen/Core>
#include <cstdlib>
#include <string>

#include "io/colmap_reader.h"

namespace velunor::fuzz {

// Splits the input at the first kModelSplit: the cameras' file before, the images' after.
inline constexpr const char* kModelSplit = "%%images\n";

inline void split_model(const std::string& input, std::string& cameras, std::string& images) {
  const std::size_t at = input.find(kModelSplit);
  cameras = input.substr(0, at);
  images = at == std::string::npos ? "" : input.substr(at + std::string(kModelSplit).size());
}

inline void check_model(bool ok, const ColmapModel& model, const std::string& error,
                        const std::string& dir) {
  if (!ok) {
    if (error.rfind(dir + "/cameras.", 0) != 0 && error.rfind(dir + "/images.", 0) != 0)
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
  }
}

}  // namespace velunor::fuzz
