#include "camera/scene_frame.h"

#include <algorithm>
#include <cmath>

#include "camera/projection.h"

namespace velunor {
namespace {

// The middle of a decade of viewing distances a scene at scale 1 is taken from: scenes at
// 0.5 to 5 units keep scale 1, and a scene scaled by a power of ten moves by that power.
constexpr double kDecadeStart = 0.5;
// Between the planes of an adapted view: beyond this ratio a 24-bit depth buffer loses the
// precision the depth tolerance needs at the far end.
constexpr double kMaxPlaneRatio = 1e4;
// A scene whose centre lies farther from the origin than this many times its size is drawn
// re-centred: single precision there would blur its detail.
constexpr double kFarFromOrigin = 10.0;

double median_of(std::vector<double>& values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<long>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

ViewDepths view_depths(const Eigen::MatrixXd& V, const Eigen::Matrix4d& cam_from_mesh,
                       const ViewCamera& camera) {
  std::vector<double> z;
  z.reserve(static_cast<std::size_t>(V.rows()));
  const Eigen::Matrix3d R = cam_from_mesh.topLeftCorner<3, 3>();
  const Eigen::Vector3d t = cam_from_mesh.topRightCorner<3, 1>();
  for (Eigen::Index k = 0; k < V.rows(); ++k) {
    const Eigen::Vector3d X = R * V.row(k).transpose() + t;
    Eigen::Vector2d uv;
    if (project_checked(X, camera.K, uv) && inside_image(uv(0), uv(1), camera.width, camera.height, 0))
      z.push_back(X(2));
  }
  ViewDepths depths;
  if (z.empty()) return depths;
  depths.median = median_of(z);
  // A stray vertex thousands of times farther or nearer than the view's typical depth (an
  // outlier of the scan, a point at 1e300) would stretch the planes past what a depth buffer
  // resolves, or past single precision: it is left outside them, as the default planes do.
  depths.nearest = depths.farthest = depths.median;
  for (double d : z) {
    if (d > kMaxPlaneRatio * depths.median || d * kMaxPlaneRatio < depths.median) continue;
    depths.nearest = std::min(depths.nearest, d);
    depths.farthest = std::max(depths.farthest, d);
    ++depths.count;
  }
  return depths;
}

SceneFrame choose_scene_frame(const Eigen::MatrixXd& V, const std::vector<ViewDepths>& depths) {
  SceneFrame frame;
  const DepthRange defaults;
  std::vector<double> medians;
  bool inside = true;
  for (const ViewDepths& d : depths) {
    if (d.count == 0) continue;
    medians.push_back(d.median);
    inside = inside && d.nearest >= static_cast<double>(defaults.near_plane) &&
             d.farthest <= static_cast<double>(defaults.far_plane);
  }
  bool far_from_origin = false;
  if (V.rows() > 0 && V.allFinite()) {
    const Eigen::Vector3d lo = V.colwise().minCoeff(), hi = V.colwise().maxCoeff();
    const Eigen::Vector3d centre = 0.5 * (lo + hi);
    const double size = (hi - lo).norm();
    far_from_origin = centre.norm() > kFarFromOrigin * size;
    if (far_from_origin) frame.origin = centre;
  }
  if (inside && !far_from_origin) return frame;
  frame.adapted = true;
  const double typical = median_of(medians);
  if (typical > 0 && std::isfinite(typical))
    frame.scale = std::pow(10.0, std::floor(std::log10(typical / kDecadeStart)));
  return frame;
}

DepthRange view_depth_range(const SceneFrame& frame, const ViewDepths& depths) {
  const DepthRange defaults;
  if (!frame.adapted) return defaults;
  double near_plane = static_cast<double>(defaults.near_plane) * frame.scale;
  double far_plane = static_cast<double>(defaults.far_plane) * frame.scale;
  if (depths.count > 0) {
    far_plane = std::max(far_plane, 1.1 * depths.farthest);
    near_plane = std::min(near_plane, 0.9 * depths.nearest);
  }
  near_plane = std::max(near_plane, far_plane / kMaxPlaneRatio);
  return {static_cast<float>(near_plane), static_cast<float>(far_plane)};
}

Eigen::Matrix4d cam_from_recentred(const Eigen::Matrix4d& cam_from_mesh,
                                   const Eigen::Vector3d& origin) {
  Eigen::Matrix4d shifted = cam_from_mesh;
  shifted.topRightCorner<3, 1>() += cam_from_mesh.topLeftCorner<3, 3>() * origin;
  return shifted;
}

Eigen::MatrixXd points_in_frame(const Eigen::MatrixXd& V, const SceneFrame& frame) {
  return (V.rowwise() - frame.origin.transpose()) / frame.scale;
}

Eigen::Matrix4d pose_in_frame(const Eigen::Matrix4d& cam_from_mesh, const SceneFrame& frame) {
  Eigen::Matrix4d local = cam_from_recentred(cam_from_mesh, frame.origin);
  local.topRightCorner<3, 1>() /= frame.scale;
  return local;
}

Eigen::Matrix4d pose_from_frame(const Eigen::Matrix4d& cam_from_local, const SceneFrame& frame) {
  Eigen::Matrix4d pose = cam_from_local;
  pose.topRightCorner<3, 1>() =
      frame.scale * cam_from_local.topRightCorner<3, 1>() -
      cam_from_local.topLeftCorner<3, 3>() * frame.origin;
  return pose;
}

}  // namespace velunor
