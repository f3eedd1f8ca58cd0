#pragma once
// Lens models of photogrammetry cameras, as COLMAP defines them, and undistortion into a
// pinhole camera of the same image size.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "camera/intrinsics.h"

namespace velunor {

// The models this program reads, with COLMAP's parameter order:
//   simple_pinhole  f, cx, cy
//   pinhole         fx, fy, cx, cy
//   simple_radial   f, cx, cy, k
//   radial          f, cx, cy, k1, k2
//   opencv          fx, fy, cx, cy, k1, k2, p1, p2
//   full_opencv     fx, fy, cx, cy, k1, k2, p1, p2, k3, k4, k5, k6
enum class CameraModel { simple_pinhole, pinhole, simple_radial, radial, opencv, full_opencv };

// A camera as a COLMAP model holds it: principal points in COLMAP's pixel convention (the
// image's corner at 0, 0; pixel centres at half-integers).
struct Camera {
  int id = 0;
  CameraModel model = CameraModel::pinhole;
  int width = 0, height = 0;
  std::vector<double> params;
};

// COLMAP's name of a model ("SIMPLE_RADIAL"), and the model of a name; false for a name this
// program does not read.
const char* camera_model_name(CameraModel model);
bool camera_model_from_name(const std::string& name, CameraModel& model);
// COLMAP's numeric model id (as the binary model stores it) to a model; false for an id this
// program does not read. `name` receives COLMAP's name of any known id (e.g. "OPENCV_FISHEYE"
// for 5), or "" for an id COLMAP does not know.
bool camera_model_from_id(int id, CameraModel& model, std::string& name);
int camera_model_id(CameraModel model);
int camera_model_param_count(CameraModel model);

// The longest side a camera's image may have.
inline constexpr int kMaxCameraSide = 1 << 20;

// Empty when the camera can be used (size positive and at most kMaxCameraSide a side,
// parameter count right, all parameters finite, focal lengths positive, principal point
// strictly inside the image); else what is wrong, without naming the camera. The functions
// below expect such a camera.
std::string camera_problem(const Camera& camera);

// Whether the model's distortion moves any point (all distortion parameters zero: no).
bool has_distortion(const Camera& camera);

// The model's distortion of a normalized image point (x / z, y / z), exactly as COLMAP's
// equations give it.
Eigen::Vector2d distort_normalized(const Camera& camera, const Eigen::Vector2d& undistorted);
// Its inverse, by iteration, to well below 1e-6 px at the camera's scale.
Eigen::Vector2d undistort_normalized(const Camera& camera, const Eigen::Vector2d& distorted);

// The pixel (COLMAP's convention) of a camera-frame point with z > 0, and the inverse for a
// pixel: the normalized undistorted point (x / z, y / z).
Eigen::Vector2d camera_to_pixel(const Camera& camera, const Eigen::Vector3d& point);
Eigen::Vector2d pixel_to_normalized(const Camera& camera, const Eigen::Vector2d& pixel);

// The pinhole camera a photograph of `camera` is undistorted into: same size, same principal
// point, the model's focal lengths times the smallest zoom >= 1 that leaves no pixel of the
// undistorted image outside the photograph (every pixel centre maps into the photograph's
// area, out to the outer edges of its border pixels). This program's convention (pixel centres at
// integers: cx = COLMAP's cx - 0.5). A camera without distortion gives its own focal lengths.
Intrinsics undistorted_intrinsics(const Camera& camera);

// For each pixel of the undistorted image, where undistort_photo reads the photograph, in the
// fixed-point form cv::remap takes (map1 CV_16SC2, map2 CV_16UC1; both empty for a camera
// without distortion). The photographs of one camera share them.
struct UndistortMaps {
  Intrinsics intrinsics;  // undistorted_intrinsics of the camera
  cv::Size size;          // the camera's, the photograph's and the undistorted image's
  cv::Mat map1, map2;
};
UndistortMaps undistort_maps(const Camera& camera);

// The photograph (8-bit, any channel count) resampled bilinearly into undistorted_intrinsics;
// a camera without distortion returns `image` itself. Empty when the photograph's size is not
// the camera's.
cv::Mat undistort_photo(const cv::Mat& image, const Camera& camera);
cv::Mat undistort_photo(const cv::Mat& image, const UndistortMaps& maps);

}  // namespace velunor
