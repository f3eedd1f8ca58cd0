/*
 * Renders photographs through a distorting lens in two steps: a pinhole image wide enough for the
 * whole view, then one bilinear lookup per output pixel along that pixel's ray. lens_warp does the
 * per-camera work, storing the rays and sizing the pinhole image to hold them; render_lens_view
 * does the rest for each view. The warp must come from the same camera that is passed with it, and
 * empty rays select the direct pinhole path.
 */
#include "tools/lens_render.h"

#include <algorithm>
#include <cmath>

#include "image/sample_bilinear.h"
#include "tools/scene_generator.h"

namespace velunor {
namespace {

// Pixels of cover image beyond the outermost ray, so bilinear samples never clamp.
constexpr double kCoverPad = 2.0;

// u and v count from the centre of the first pixel, so the last centre is at width - 1.
bool inside_with_margin(double u, double v, int width, int height, int margin) {
  return u >= margin && v >= margin && u <= width - 1 - margin && v <= height - 1 - margin;
}

}  // namespace

LensWarp lens_warp(const Camera& camera) {
  LensWarp warp;
  if (!has_distortion(camera)) return warp;
  warp.rays.create(camera.height, camera.width, CV_64FC2);
  Eigen::Vector2d lo(HUGE_VAL, HUGE_VAL), hi(-HUGE_VAL, -HUGE_VAL);
  for (int y = 0; y < camera.height; ++y) {
    cv::Vec2d* row = warp.rays.ptr<cv::Vec2d>(y);
    for (int x = 0; x < camera.width; ++x) {
      // COLMAP's pixel centres lie at half-integers.
      const Eigen::Vector2d n = pixel_to_normalized(camera, Eigen::Vector2d(x + 0.5, y + 0.5));
      row[x] = cv::Vec2d(n.x(), n.y());
      lo = lo.cwiseMin(n);
      hi = hi.cwiseMax(n);
    }
  }
  // The camera's own sampling density: the undistorted focal lengths are at least its own.
  const Intrinsics K = undistorted_intrinsics(camera);
  warp.cover.fx = K.fx;
  warp.cover.fy = K.fy;
  // Solves fx * lo.x + cx = kCoverPad, so the leftmost ray lands 2 pixels inside.
  warp.cover.cx = kCoverPad - lo.x() * K.fx;
  warp.cover.cy = kCoverPad - lo.y() * K.fy;
  // A span of 1000.3 pixels gives ceil(1004.3) + 1 = 1006 columns: the rightmost ray lands at
  // 1002.3 and the last column is 1005.
  warp.cover_width = static_cast<int>(std::ceil((hi.x() - lo.x()) * K.fx + 2.0 * kCoverPad)) + 1;
  warp.cover_height = static_cast<int>(std::ceil((hi.y() - lo.y()) * K.fy + 2.0 * kCoverPad)) + 1;
  return warp;
}

void render_lens_view(const SceneContent& content, const Eigen::Matrix4d& cam_from_mesh,
                      const Camera& camera, const LensWarp& warp, double shading,
                      std::vector<RasterVertex>& projected, cv::Mat& bgr, VertexFlags& seen) {
  cv::Mat depth;
  if (warp.rays.empty()) {
    const PinholeCamera pinhole{cam_from_mesh, undistorted_intrinsics(camera), camera.width,
                                camera.height};
    render_photo(content, pinhole, shading, projected, bgr, depth);
    seen = seen_mesh_vertices(content, pinhole, depth, kBorderMargin, projected);
    return;
  }
  const PinholeCamera cover{cam_from_mesh, warp.cover, warp.cover_width, warp.cover_height};
  cv::Mat cover_bgr;
  render_photo(content, cover, shading, projected, cover_bgr, depth);
  // No margin here: the border that counts is the photograph's, tested below through the lens.
  seen = seen_mesh_vertices(content, cover, depth, 0, projected);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i]) continue;
    const RasterVertex& p = projected[i];
    const Eigen::Vector2d pixel = camera_to_pixel(camera, Eigen::Vector3d(p.x, p.y, p.z));
    // Taking off 0.5 undoes COLMAP's half-integer centres, matching the + 0.5 in lens_warp.
    seen[i] = inside_with_margin(pixel.x() - 0.5, pixel.y() - 0.5, camera.width, camera.height,
                                 kBorderMargin);
  }
  bgr.create(camera.height, camera.width, CV_32FC3);
  for (int y = 0; y < camera.height; ++y) {
    const cv::Vec2d* ray = warp.rays.ptr<cv::Vec2d>(y);
    cv::Vec3f* out = bgr.ptr<cv::Vec3f>(y);
    for (int x = 0; x < camera.width; ++x) {
      // The rays are already undistorted, so a plain pinhole projection finds the place in the
      // cover image.
      const double u = warp.cover.fx * ray[x][0] + warp.cover.cx;
      const double v = warp.cover.fy * ray[x][1] + warp.cover.cy;
      const Eigen::Vector3d sample = sample_bilinear(cover_bgr, u, v);
      out[x] = cv::Vec3f(static_cast<float>(sample(0)), static_cast<float>(sample(1)),
                         static_cast<float>(sample(2)));
    }
  }
}

void render_lens_view(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                      const Eigen::MatrixXd& C, const Eigen::Matrix4d& cam_from_mesh,
                      const Camera& camera, const LensWarp& warp, double shading,
                      std::vector<RasterVertex>& projected, cv::Mat& bgr, VertexFlags& seen) {
  // Only V, F and C are set here; the overload above does the work.
  SceneContent content;
  content.V = V;
  content.F = F;
  content.C = C;
  render_lens_view(content, cam_from_mesh, camera, warp, shading, projected, bgr, seen);
}

}  // namespace velunor
