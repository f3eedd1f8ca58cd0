#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "camera/camera_model.h"
#include "camera/lens.h"

namespace velunor {
namespace {

// Where the undistorted pixel (x, y) of `K` (pixel centres at integers) lies in the
// photograph, in the same convention.
template <CameraModel M>
inline Eigen::Vector2d photo_position(const Lens& lens, const Intrinsics& K, double x, double y) {
  const Eigen::Vector2d d = distort_as<M>(lens.k, (x - K.cx) / K.fx, (y - K.cy) / K.fy);
  return {lens.fx * d(0) + lens.cx - 0.5, lens.fy * d(1) + lens.cy - 0.5};
}

Intrinsics zoomed(const Lens& lens, double zoom) {
  return {zoom * lens.fx, zoom * lens.fy, lens.cx - 0.5, lens.cy - 0.5};
}

// Whether every pixel centre on the border of the undistorted image of `K` maps into the
// photograph: its area, from the outer edge of the first pixel (-0.5) to that of the last.
// The border decides, since the lens models grow or shrink radii monotonically over an image.
template <CameraModel M>
bool border_inside(const Lens& lens, const Intrinsics& K, int width, int height) {
  const double slack = 1e-9;  // rounding of a position exactly on the edge
  const double x_max = width - 0.5 + slack, y_max = height - 0.5 + slack;
  const auto inside = [&](int x, int y) {
    const Eigen::Vector2d p = photo_position<M>(lens, K, x, y);
    return p(0) >= -0.5 - slack && p(0) <= x_max && p(1) >= -0.5 - slack && p(1) <= y_max;
  };
  for (int x = 0; x < width; ++x)
    if (!inside(x, 0) || !inside(x, height - 1)) return false;
  for (int y = 0; y < height; ++y)
    if (!inside(0, y) || !inside(width - 1, y)) return false;
  return true;
}

template <CameraModel M>
double smallest_zoom(const Lens& lens, int width, int height) {
  const auto fits = [&](double zoom) {
    return border_inside<M>(lens, zoomed(lens, zoom), width, height);
  };
  if (fits(1.0)) return 1.0;
  // A zoom that fits, by doubling, then the smallest one by bisection. With the principal
  // point inside the photograph (camera_problem) a large enough zoom always fits.
  double low = 1.0, high = 2.0;
  while (!fits(high) && high < 0x1p30) {
    low = high;
    high *= 2.0;
  }
  while (high - low > 1e-12 * high) {
    const double middle = 0.5 * (low + high);
    (fits(middle) ? high : low) = middle;
  }
  return high;
}

// Fills cv::remap's fixed-point maps as cv::convertMaps would from float positions (each
// coordinate rounded to 1/32 pixel: integer part in map1, the two fractions' table index in
// map2), without a float map of twice their size in between.
template <CameraModel M>
void fill_maps(const Lens& lens, const Intrinsics& K, cv::Mat& map1, cv::Mat& map2) {
  constexpr int bits = cv::INTER_BITS, size = 1 << bits;
  // Per pixel only the model's own arithmetic: the row's v once, u by a step.
  const double step_u = 1.0 / K.fx;
  const double scale_x = lens.fx * size, scale_y = lens.fy * size;
  const double shift_x = (lens.cx - 0.5) * size, shift_y = (lens.cy - 0.5) * size;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < map1.rows; ++y) {
    auto* whole = map1.ptr<cv::Vec2s>(y);
    auto* fraction = map2.ptr<std::uint16_t>(y);
    const double v = (y - K.cy) / K.fy;
    const double u0 = -K.cx / K.fx;
    for (int x = 0; x < map1.cols; ++x) {
      const Eigen::Vector2d d = distort_as<M>(lens.k, u0 + x * step_u, v);
      // Clamped far outside the photograph, where replicating its border gives the same.
      const int ix = cvRound(std::clamp(scale_x * d(0) + shift_x, -1e6, 1e6));
      const int iy = cvRound(std::clamp(scale_y * d(1) + shift_y, -1e6, 1e6));
      whole[x] = cv::Vec2s(cv::saturate_cast<short>(ix >> bits), cv::saturate_cast<short>(iy >> bits));
      fraction[x] = static_cast<std::uint16_t>((iy & (size - 1)) * size + (ix & (size - 1)));
    }
  }
}

}  // namespace

Intrinsics undistorted_intrinsics(const Camera& camera) {
  const Lens lens = lens_of(camera);
  double zoom = 1.0;
  switch (lens.model) {
    case CameraModel::simple_pinhole:
    case CameraModel::pinhole: break;
    case CameraModel::simple_radial:
      zoom = smallest_zoom<CameraModel::simple_radial>(lens, camera.width, camera.height);
      break;
    case CameraModel::radial:
      zoom = smallest_zoom<CameraModel::radial>(lens, camera.width, camera.height);
      break;
    case CameraModel::opencv:
      zoom = smallest_zoom<CameraModel::opencv>(lens, camera.width, camera.height);
      break;
    case CameraModel::full_opencv:
      zoom = smallest_zoom<CameraModel::full_opencv>(lens, camera.width, camera.height);
      break;
  }
  return zoomed(lens, zoom);
}

UndistortMaps undistort_maps(const Camera& camera) {
  UndistortMaps maps;
  maps.intrinsics = undistorted_intrinsics(camera);
  maps.size = cv::Size(camera.width, camera.height);
  if (!has_distortion(camera)) return maps;
  const Lens lens = lens_of(camera);
  maps.map1.create(maps.size, CV_16SC2);
  maps.map2.create(maps.size, CV_16UC1);
  switch (lens.model) {
    case CameraModel::simple_pinhole:
    case CameraModel::pinhole: break;  // no distortion, handled above
    case CameraModel::simple_radial:
      fill_maps<CameraModel::simple_radial>(lens, maps.intrinsics, maps.map1, maps.map2);
      break;
    case CameraModel::radial:
      fill_maps<CameraModel::radial>(lens, maps.intrinsics, maps.map1, maps.map2);
      break;
    case CameraModel::opencv:
      fill_maps<CameraModel::opencv>(lens, maps.intrinsics, maps.map1, maps.map2);
      break;
    case CameraModel::full_opencv:
      fill_maps<CameraModel::full_opencv>(lens, maps.intrinsics, maps.map1, maps.map2);
      break;
  }
  return maps;
}

cv::Mat undistort_photo(const cv::Mat& image, const UndistortMaps& maps) {
  if (image.size() != maps.size) return cv::Mat();
  if (maps.map1.empty()) return image;
  cv::Mat undistorted;
  cv::remap(image, undistorted, maps.map1, maps.map2, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return undistorted;
}

cv::Mat undistort_photo(const cv::Mat& image, const Camera& camera) {
  return undistort_photo(image, undistort_maps(camera));
}

}  // namespace velunor
