#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "camera/camera_model.h"
#include "camera/lens.h"

namespace velunor {
namespace {

// Where the undistorted pixel (x, y) of `K` (pixel centres at integers) lies in the
// photograph, in the same convention.
inline Eigen::Vector2d photo_position(const Lens& lens, const Intrinsics& K, double x, double y) {
  const Eigen::Vector2d d = distort(lens, Eigen::Vector2d((x - K.cx) / K.fx, (y - K.cy) / K.fy));
  return {lens.fx * d(0) + lens.cx - 0.5, lens.fy * d(1) + lens.cy - 0.5};
}

Intrinsics zoomed(const Lens& lens, double zoom) {
  return {zoom * lens.fx, zoom * lens.fy, lens.cx - 0.5, lens.cy - 0.5};
}

// Whether every pixel centre on the border of the undistorted image of `K` maps into the
// photograph: its area, from the outer edge of the first pixel (-0.5) to that of the last.
// The border decides, since the lens models grow or shrink radii monotonically over an image.
bool border_inside(const Lens& lens, const Intrinsics& K, int width, int height) {
  const double slack = 1e-9;  // rounding of a position exactly on the edge
  const double x_max = width - 0.5 + slack, y_max = height - 0.5 + slack;
  const auto inside = [&](int x, int y) {
    const Eigen::Vector2d p = photo_position(lens, K, x, y);
    return p(0) >= -0.5 - slack && p(0) <= x_max && p(1) >= -0.5 - slack && p(1) <= y_max;
  };
  for (int x = 0; x < width; ++x)
    if (!inside(x, 0) || !inside(x, height - 1)) return false;
  for (int y = 0; y < height; ++y)
    if (!inside(0, y) || !inside(width - 1, y)) return false;
  return true;
}

}  // namespace

Intrinsics undistorted_intrinsics(const Camera& camera) {
  const Lens lens = lens_of(camera);
  if (!has_distortion(camera) || border_inside(lens, zoomed(lens, 1.0), camera.width, camera.height))
    return zoomed(lens, 1.0);
  // A zoom that fits, by doubling, then the smallest one by bisection. With the principal point
  // inside the photograph (camera_problem) a large enough zoom always fits.
  double low = 1.0, high = 2.0;
  while (!border_inside(lens, zoomed(lens, high), camera.width, camera.height) && high < 0x1p30) {
    low = high;
    high *= 2.0;
  }
  while (high - low > 1e-12 * high) {
    const double middle = 0.5 * (low + high);
    (border_inside(lens, zoomed(lens, middle), camera.width, camera.height) ? high : low) = middle;
  }
  return zoomed(lens, high);
}

UndistortMaps undistort_maps(const Camera& camera) {
  UndistortMaps maps;
  maps.intrinsics = undistorted_intrinsics(camera);
  maps.size = cv::Size(camera.width, camera.height);
  if (!has_distortion(camera)) return maps;
  const Lens lens = lens_of(camera);
  const Intrinsics K = maps.intrinsics;
  cv::Mat positions(maps.size, CV_32FC2);
#pragma omp parallel for schedule(static)
  for (int y = 0; y < positions.rows; ++y) {
    auto* row = positions.ptr<cv::Vec2f>(y);
    for (int x = 0; x < positions.cols; ++x) {
      const Eigen::Vector2d p = photo_position(lens, K, x, y);
      row[x] = cv::Vec2f(static_cast<float>(p(0)), static_cast<float>(p(1)));
    }
  }
  // The fixed-point form remap would otherwise derive from float maps at every call.
  cv::convertMaps(positions, cv::noArray(), maps.map1, maps.map2, CV_16SC2);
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
