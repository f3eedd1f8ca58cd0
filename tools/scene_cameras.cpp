/*
 * Makes a scene's lens cameras from a fixed table and works out how far away a sphere must be to
 * fit into a camera's image. scene_cameras takes rows from the top, scales the base size and lays
 * out the parameters in the order the chosen model expects. fitting_distance uses orbit_distance
 * for a centred pinhole with one focal length and otherwise samples an inset image border through
 * the lens model.
 */
#include "tools/scene_cameras.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>

#include "tools/scene_generator.h"

namespace velunor {
namespace {

// One row of the camera table. Models of one focal length have aspect 1.
struct CameraKind {
  CameraModel distorted, plain;
  double size;    // of the base image size
  double focal;   // of scene_intrinsics' focal length at the camera's own size
  double aspect;  // fy / fx
  double dcx, dcy;  // principal point away from the image centre, pixels
  std::vector<double> distortion;  // in the distorted model's order
};

// Both models of a row must agree on having one focal length or two, since aspect is dropped for
// the former. The distortion list must match the distorted model in length and order.
const std::vector<CameraKind>& camera_kinds() {
  static const std::vector<CameraKind> kinds = {
      {CameraModel::simple_radial, CameraModel::simple_pinhole, 1.0, 1.0, 1.0, 0.0, 0.0, {0.08}},
      {CameraModel::opencv, CameraModel::pinhole, 1.25, 1.0, 1.002, 3.25, -2.5,
       {-0.12, 0.03, 1e-3, -5e-4}},
      {CameraModel::pinhole, CameraModel::pinhole, 1.125, 0.95, 0.997, -1.75, 1.5, {}},
      {CameraModel::radial, CameraModel::simple_pinhole, 0.875, 1.05, 1.0, 1.0, 0.0,
       {-0.06, 0.012}},
      {CameraModel::full_opencv, CameraModel::pinhole, 1.5, 1.0, 0.998, -2.0, 3.0,
       {-0.1, 0.02, -4e-4, 6e-4, -0.002, 0.01, -0.002, 0.0005}},
      {CameraModel::simple_pinhole, CameraModel::simple_pinhole, 0.75, 1.0, 1.0, 0.0, 0.0, {}},
  };
  return kinds;
}

// A one-focal model added to the table must be listed here too, or scene_cameras would write an
// extra fy and shift the parameters after it.
bool one_focal_length(CameraModel model) {
  return model == CameraModel::simple_pinhole || model == CameraModel::simple_radial ||
         model == CameraModel::radial;
}

}  // namespace

std::vector<Camera> scene_cameras(int count, int width, int height, bool distorted) {
  std::vector<Camera> cameras;
  const std::vector<CameraKind>& kinds = camera_kinds();
  for (int k = 0; k < std::min<int>(count, static_cast<int>(kinds.size())); ++k) {
    const CameraKind& kind = kinds[static_cast<std::size_t>(k)];
    Camera camera;
    camera.id = k + 1;
    camera.model = distorted ? kind.distorted : kind.plain;
    camera.width = static_cast<int>(std::lround(kind.size * width));
    camera.height = static_cast<int>(std::lround(kind.size * height));
    const Intrinsics K = scene_intrinsics(camera.width, camera.height);
    const double fx = K.fx * kind.focal, fy = fx * kind.aspect;
    const double cx = K.cx + 0.5 + kind.dcx, cy = K.cy + 0.5 + kind.dcy;
    if (one_focal_length(camera.model))
      camera.params = {fx, cx, cy};
    else
      camera.params = {fx, fy, cx, cy};
    if (distorted)
      camera.params.insert(camera.params.end(), kind.distortion.begin(), kind.distortion.end());
    cameras.push_back(camera);
  }
  return cameras;
}

Camera pinhole_camera(const Intrinsics& K, int width, int height) {
  Camera camera;
  camera.id = 1;
  camera.model = CameraModel::pinhole;
  camera.width = width;
  camera.height = height;
  // The half pixel moves from centres at integers to centres at half-integers: cx 319.5 becomes
  // 320, the middle of a 640-pixel width.
  camera.params = {K.fx, K.fy, K.cx + 0.5, K.cy + 0.5};
  return camera;
}

double fitting_distance(double radius, const Camera& camera) {
  const int W = camera.width, H = camera.height;
  if (!has_distortion(camera)) {
    const Intrinsics K = undistorted_intrinsics(camera);
    if (K.fx == K.fy && K.cx == 0.5 * (W - 1) && K.cy == 0.5 * (H - 1))
      return orbit_distance(radius, K.fx, W, H);
  }
  // The largest circle about the axis, in normalized coordinates, inside the image of the
  // inset rectangle's border.
  const double inset = 2.0 * kBorderMargin;
  const double x0 = inset, x1 = std::max(W - inset, x0), y0 = inset, y1 = std::max(H - inset, y0);
  constexpr int kSamples = 256;
  double tan_min = HUGE_VAL;
  // Includes both ends, so the corners are tested. The whole border is sampled because distortion
  // or an off-centre principal point can move the closest point away from an edge's middle.
  for (int s = 0; s <= kSamples; ++s) {
    const double a = static_cast<double>(s) / kSamples;
    const double x = x0 + a * (x1 - x0), y = y0 + a * (y1 - y0);
    for (const Eigen::Vector2d& pixel : {Eigen::Vector2d(x, y0), Eigen::Vector2d(x, y1),
                                         Eigen::Vector2d(x0, y), Eigen::Vector2d(x1, y)})
      tan_min = std::min(tan_min, pixel_to_normalized(camera, pixel).norm());
  }
  if (!(tan_min > 0.0)) return 1.0;
  // A sphere at distance d fills a half-angle of asin(radius / d). With tan_min 0.75 the sine is
  // 0.6, so radius 1.2 needs distance 2.
  return std::max(1.0, radius / std::sin(std::atan(tan_min)));
}

}  // namespace velunor
