#include "io/colmap_tie_points.h"

#include <unordered_map>

namespace velunor {

TiePoints tie_points_of(const ColmapModel& model) {
  TiePoints ties;
  if (model.points.empty()) return ties;
  ties.points.resize(3, static_cast<Eigen::Index>(model.points.size()));
  std::unordered_map<long long, int> column;  // point id to its column
  for (std::size_t k = 0; k < model.points.size(); ++k) {
    ties.points.col(static_cast<Eigen::Index>(k)) = model.points[k].xyz;
    column.emplace(model.points[k].id, static_cast<int>(k));
  }
  // Per camera id: undistorted_intrinsics searches its zoom, once for the images sharing it.
  std::unordered_map<int, Intrinsics> pinhole;
  ties.views.resize(model.images.size());
  for (std::size_t i = 0; i < model.images.size(); ++i) {
    const ColmapImage& image = model.images[i];
    const Camera& camera = *model.camera(image.camera_id);
    auto K_at = pinhole.find(camera.id);
    if (K_at == pinhole.end())
      K_at = pinhole.emplace(camera.id, undistorted_intrinsics(camera)).first;
    const Intrinsics& K = K_at->second;
    for (const ColmapPoint2D& p : image.points2D) {
      const auto point = column.find(p.point3D_id);
      if (p.point3D_id < 0 || point == column.end()) continue;
      // The lens undone, then the undistorted photograph's pinhole (pixel centres at integers).
      const Eigen::Vector2d x = pixel_to_normalized(camera, p.xy);
      ties.views[i].push_back(
          {point->second, Eigen::Vector2d(K.fx * x(0) + K.cx, K.fy * x(1) + K.cy)});
    }
  }
  return ties;
}

}  // namespace velunor
