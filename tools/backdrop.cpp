/*
 * Casts rays against a sphere about the mesh origin and a horizontal ground plane to paint a
 * synthetic background. render_backdrop turns each pixel into mesh-frame rays, backdrop_hit picks
 * the nearer surface, and sky_color or ground_color shades the hit point from sums of sine waves.
 * Colours stay RGB until a pixel is stored as BGR. apply_vignetting stands apart and darkens a
 * finished image in place.
 */
#include "tools/backdrop.h"

#include <cmath>
#include <limits>

namespace velunor {
namespace {

// In double: EIGEN_PI is a long double, which would make every sine a slow long double one.
constexpr double kTwoPi = 6.283185307179586;

// Where a ray from `origin` along `direction` (mesh frame) first meets the backdrop, as the
// ray parameter; +infinity when it meets nothing. `on_ground` tells which part it met.
double backdrop_hit(const Backdrop& b, const Eigen::Vector3d& origin,
                    const Eigen::Vector3d& direction, bool& on_ground) {
  double s = std::numeric_limits<double>::infinity();
  on_ground = false;
  const double a = direction.squaredNorm(), half_b = origin.dot(direction),
               c = origin.squaredNorm() - b.sky_radius * b.sky_radius;
  const double discriminant = half_b * half_b - a * c;
  if (b.sky_radius > 0.0 && discriminant >= 0.0) {
    // The larger root is the sphere's far side, the one a camera inside it sees. With radius 10,
    // origin (0, 0, 6) and direction (0, 0, -1), half_b is -6, c is -64 and the discriminant 100,
    // so far = 16 and the hit lies at z = -10. Dividing by a allows directions that are not unit
    // length.
    const double far = (-half_b + std::sqrt(discriminant)) / a;
    if (far > 0.0) s = far;
  }
  // Only a descending ray from above the plane can hit it, which also rules out dividing by zero
  // for a level ray and makes g positive.
  if (b.ground && direction.y() < 0.0 && origin.y() > b.ground_y) {
    const double g = (b.ground_y - origin.y()) / direction.y();
    // Ground beyond the sphere is hidden by it; without a sky, s is still infinite and the ground
    // wins.
    if (g < s) {
      s = g;
      on_ground = true;
    }
  }
  return s;
}

Eigen::Vector3d waves(const Eigen::Vector3d& p, const Eigen::Vector3d& palette_phase,
                      double l1, double l2, double l3) {
  const Eigen::Vector3d k1 = Eigen::Vector3d(0.3, 0.9, -0.4).normalized();
  const Eigen::Vector3d k2 = Eigen::Vector3d(-0.8, 0.2, 0.6).normalized();
  const Eigen::Vector3d k3 = Eigen::Vector3d(0.5, -0.5, 0.7).normalized();
  const double s = std::sin(kTwoPi * p.dot(k1) / l1) +
                   0.8 * std::sin(kTwoPi * p.dot(k2) / l2 + 1.0) +
                   0.6 * std::sin(kTwoPi * p.dot(k3) / l3 + 2.0);
  Eigen::Vector3d c;
  for (int k = 0; k < 3; ++k)
    c(k) = 0.5 + 0.32 * std::cos(kTwoPi * (0.3 * s + palette_phase(k)));
  return c;
}

}  // namespace

Eigen::Vector3d sky_color(const Eigen::Vector3d& direction) {
  const Eigen::Vector3d u = direction.normalized();
  // Lighter and bluer upwards, greener (foliage) towards and below the horizon.
  const Eigen::Vector3d tint = u.y() > 0.0 ? Eigen::Vector3d(0.55, 0.65, 0.8)
                                           : Eigen::Vector3d(0.35, 0.5, 0.3);
  const Eigen::Vector3d c = 0.55 * waves(u, Eigen::Vector3d(0.1, 0.45, 0.8), 0.21, 0.13, 0.075) +
                            0.45 * tint + Eigen::Vector3d::Constant(0.1 * u.y());
  return c.cwiseMax(0.0).cwiseMin(1.0);
}

Eigen::Vector3d ground_color(double x, double z, double ground_scale) {
  // The scale divides the wavelengths below, so zero or a negative value falls back to 1.
  const double l = ground_scale > 0.0 ? ground_scale : 1.0;
  const Eigen::Vector3d p(x, 0.37 * x - 0.21 * z, z);
  const double tiles = 0.9 + 0.1 * std::cos(kTwoPi * x / (0.25 * l)) *
                                 std::cos(kTwoPi * z / (0.25 * l));
  const Eigen::Vector3d c =
      tiles * (0.6 * waves(p, Eigen::Vector3d(0.6, 0.7, 0.85), 0.5 * l, 0.3 * l, 0.17 * l) +
               0.4 * Eigen::Vector3d(0.5, 0.45, 0.36));
  return c.cwiseMax(0.0).cwiseMin(1.0);
}

void render_backdrop(const Backdrop& backdrop, const PinholeCamera& camera,
                     const Eigen::Vector3d& empty_rgb, cv::Mat& bgr, cv::Mat& depth) {
  bgr.create(camera.height, camera.width, CV_32FC3);
  depth.create(camera.height, camera.width, CV_32FC1);
  const Eigen::Matrix3d R = camera.cam_from_mesh.topLeftCorner<3, 3>();
  const Eigen::Vector3d t = camera.cam_from_mesh.topRightCorner<3, 1>();
  const Eigen::Vector3d origin = -R.transpose() * t;
  const Intrinsics& K = camera.intrinsics;
  // The ray of camera pixel (u, v) has camera-frame direction ((u - cx) / fx, (v - cy) / fy, 1),
  // so its parameter at a hit is the hit's camera-frame Z.
  auto ray = [&](double u, double v) {
    // The explicit Vector3d evaluates the product here; a returned Eigen expression would refer to
    // temporaries that are gone.
    return Eigen::Vector3d(R.transpose() * Eigen::Vector3d((u - K.cx) / K.fx, (v - K.cy) / K.fy, 1.0));
  };
  auto color_at = [&](const Eigen::Vector3d& d) -> Eigen::Vector3d {
    bool on_ground = false;
    const double s = backdrop_hit(backdrop, origin, d, on_ground);
    if (!std::isfinite(s)) return empty_rgb;
    const Eigen::Vector3d hit = origin + s * d;
    // The sky is looked up by the hit's position about the mesh origin, not by the ray's
    // direction, so the pattern stays fixed to the sphere when the camera moves.
    return on_ground ? ground_color(hit.x(), hit.z(), backdrop.ground_scale) : sky_color(hit);
  };
  for (int y = 0; y < camera.height; ++y) {
    cv::Vec3f* crow = bgr.ptr<cv::Vec3f>(y);
    float* zrow = depth.ptr<float>(y);
    for (int x = 0; x < camera.width; ++x) {
      bool on_ground = false;
      const double s = backdrop_hit(backdrop, origin, ray(x, y), on_ground);
      zrow[x] = std::isfinite(s) ? static_cast<float>(s) : std::numeric_limits<float>::infinity();
      Eigen::Vector3d rgb = Eigen::Vector3d::Zero();
      // Pixel centres lie at whole coordinates, so column 10 is sampled at 9.75 and 10.25. Only
      // colour is averaged: a mean depth across the horizon would belong to no surface.
      for (double dy : {-0.25, 0.25})
        for (double dx : {-0.25, 0.25}) rgb += 0.25 * color_at(ray(x + dx, y + dy));
      crow[x] = cv::Vec3f(static_cast<float>(rgb.z()), static_cast<float>(rgb.y()),
                          static_cast<float>(rgb.x()));
    }
  }
}

void apply_vignetting(cv::Mat& bgr, double strength) {
  if (!(strength > 0.0)) return;
  const double cx = 0.5 * (bgr.cols - 1), cy = 0.5 * (bgr.rows - 1);
  const double corner2 = cx * cx + cy * cy;
  // A single-pixel image has its corner at the centre, and the division below would be by zero.
  if (!(corner2 > 0.0)) return;
  for (int y = 0; y < bgr.rows; ++y) {
    cv::Vec3f* row = bgr.ptr<cv::Vec3f>(y);
    for (int x = 0; x < bgr.cols; ++x) {
      const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      // In a 5 x 5 image corner2 is 8, so strength 0.4 leaves 0.6 of a corner pixel and 0.8 of the
      // middle of an edge.
      row[x] *= static_cast<float>(1.0 - strength * r2 / corner2);
    }
  }
}

}  // namespace velunor
