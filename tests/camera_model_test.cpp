#include "camera/camera_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velunor {
namespace {

// One camera of each model, 640 x 480, with distortion a real lens could have.
std::vector<Camera> distorted_cameras() {
  return {
      {1, CameraModel::simple_radial, 640, 480, {500, 321, 239, -0.12}},
      {2, CameraModel::simple_radial, 640, 480, {500, 321, 239, 0.08}},
      {3, CameraModel::radial, 640, 480, {510, 318, 242, -0.2, 0.05}},
      {4, CameraModel::opencv, 640, 480, {505, 495, 322, 236, 0.09, -0.03, 0.002, -0.001}},
      {5,
       CameraModel::full_opencv,
       640,
       480,
       {520, 515, 319, 241, -0.25, 0.08, 0.001, 0.0015, -0.01, 0.02, 0.005, -0.002}},
  };
}

// COLMAP's equations in one form for all models: the full OpenCV model's rational radial
// term and tangential terms, with what a model lacks set to zero.
Eigen::Vector2d reference_distortion(const Camera& c, const Eigen::Vector2d& n) {
  double k1 = 0, k2 = 0, p1 = 0, p2 = 0, k3 = 0, k4 = 0, k5 = 0, k6 = 0;
  const std::vector<double>& p = c.params;
  switch (c.model) {
    case CameraModel::simple_pinhole:
    case CameraModel::pinhole:
      break;
    case CameraModel::simple_radial:
      k1 = p[3];
      break;
    case CameraModel::radial:
      k1 = p[3], k2 = p[4];
      break;
    case CameraModel::opencv:
      k1 = p[4], k2 = p[5], p1 = p[6], p2 = p[7];
      break;
    case CameraModel::full_opencv:
      k1 = p[4], k2 = p[5], p1 = p[6], p2 = p[7], k3 = p[8], k4 = p[9], k5 = p[10], k6 = p[11];
      break;
  }
  const double u = n(0), v = n(1), r2 = u * u + v * v;
  const double radial = (1 + r2 * (k1 + r2 * (k2 + r2 * k3))) / (1 + r2 * (k4 + r2 * (k5 + r2 * k6)));
  return {u * radial + 2 * p1 * u * v + p2 * (r2 + 2 * u * u),
          v * radial + 2 * p2 * u * v + p1 * (r2 + 2 * v * v)};
}

// Focal lengths and principal point (COLMAP's convention) as each model orders them.
Eigen::Vector4d focal_and_centre(const Camera& c) {
  const std::vector<double>& p = c.params;
  const bool one_focal = c.model == CameraModel::simple_pinhole ||
                         c.model == CameraModel::simple_radial || c.model == CameraModel::radial;
  return one_focal ? Eigen::Vector4d(p[0], p[0], p[1], p[2])
                   : Eigen::Vector4d(p[0], p[1], p[2], p[3]);
}

// Pixels all over the image: corners, edge midpoints, the centre and points between.
std::vector<Eigen::Vector2d> image_points(const Camera& c) {
  std::vector<Eigen::Vector2d> points;
  for (double fx : {0.0, 0.1, 0.33, 0.5, 0.77, 0.95, 1.0})
    for (double fy : {0.0, 0.2, 0.5, 0.8, 1.0}) points.emplace_back(fx * c.width, fy * c.height);
  return points;
}

TEST(CameraModelNames, ColmapNamesIdsAndParameterCounts) {
  const struct {
    CameraModel model;
    const char* name;
    int id, params;
  } models[] = {
      {CameraModel::simple_pinhole, "SIMPLE_PINHOLE", 0, 3},
      {CameraModel::pinhole, "PINHOLE", 1, 4},
      {CameraModel::simple_radial, "SIMPLE_RADIAL", 2, 4},
      {CameraModel::radial, "RADIAL", 3, 5},
      {CameraModel::opencv, "OPENCV", 4, 8},
      {CameraModel::full_opencv, "FULL_OPENCV", 6, 12},
  };
  for (const auto& m : models) {
    EXPECT_STREQ(camera_model_name(m.model), m.name);
    EXPECT_EQ(camera_model_id(m.model), m.id) << m.name;
    EXPECT_EQ(camera_model_param_count(m.model), m.params) << m.name;
    CameraModel read = CameraModel::simple_pinhole == m.model ? CameraModel::full_opencv
                                                              : CameraModel::simple_pinhole;
    ASSERT_TRUE(camera_model_from_name(m.name, read)) << m.name;
    EXPECT_EQ(read, m.model) << m.name;
    std::string name;
    read = CameraModel::simple_pinhole == m.model ? CameraModel::full_opencv
                                                  : CameraModel::simple_pinhole;
    ASSERT_TRUE(camera_model_from_id(m.id, read, name)) << m.id;
    EXPECT_EQ(read, m.model) << m.id;
    EXPECT_EQ(name, m.name);
  }
  // Models COLMAP has and this program does not read, and ids COLMAP does not know.
  const struct {
    int id;
    const char* name;
  } others[] = {{5, "OPENCV_FISHEYE"},        {7, "FOV"}, {8, "SIMPLE_RADIAL_FISHEYE"},
                {9, "RADIAL_FISHEYE"},        {10, "THIN_PRISM_FISHEYE"},
                {11, ""},                     {-1, ""}, {1 << 30, ""}};
  for (const auto& o : others) {
    CameraModel model;
    std::string name = "stale";
    EXPECT_FALSE(camera_model_from_id(o.id, model, name)) << o.id;
    EXPECT_EQ(name, o.name) << o.id;
    if (*o.name != '\0') {
      EXPECT_FALSE(camera_model_from_name(o.name, model)) << o.name;
    }
  }
  CameraModel model;
  for (const char* name : {"", "pinhole", "OPENCV ", "PINHOLE\n", "FULL-OPENCV"})
    EXPECT_FALSE(camera_model_from_name(name, model)) << name;
}

TEST(CameraProblem, NamesWhatMakesACameraUnusable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    Camera camera;
    const char* problem;  // a part of the message; empty when the camera is fine
  } cases[] = {
      {{1, CameraModel::pinhole, 640, 480, {500, 480, 320, 240}}, ""},
      {{1, CameraModel::simple_pinhole, 1, 1, {1e-6, 0.5, 0.5}}, ""},
      {{1, CameraModel::full_opencv, 640, 480, {5, 5, 1, 479, 0, 0, 0, 0, 0, 0, 0, -3}}, ""},
      {{1, CameraModel::pinhole, 0, 480, {500, 480, 320, 240}}, "size 0x480"},
      {{1, CameraModel::pinhole, 640, -2, {500, 480, 320, 240}}, "size 640x-2"},
      {{1, CameraModel::pinhole, (1 << 20) + 1, 480, {500, 480, 320, 240}},
       "size 1048577x480 is beyond any photograph"},
      {{1, CameraModel::pinhole, 640, 1 << 21, {500, 480, 320, 240}}, "beyond any photograph"},
      {{1, CameraModel::pinhole, 1 << 20, 1 << 20, {500, 480, 320, 240}}, ""},
      {{1, CameraModel::pinhole, 640, 480, {500, 480, 320}}, "PINHOLE takes 4 parameters, not 3"},
      {{1, CameraModel::opencv, 640, 480, {500, 480, 320, 240}}, "takes 8 parameters, not 4"},
      {{1, CameraModel::simple_radial, 640, 480, {}}, "takes 4 parameters, not 0"},
      {{1, CameraModel::simple_radial, 640, 480, {0, 320, 240, 0.1}}, "f = 0 is not positive"},
      {{1, CameraModel::pinhole, 640, 480, {500, -480, 320, 240}}, "fy = -480 is not positive"},
      {{1, CameraModel::pinhole, 640, 480, {500, 480, nan, 240}}, "cx = nan is not a finite"},
      {{1, CameraModel::radial, 640, 480, {500, 320, 240, 0.1, inf}}, "k2 = inf is not a finite"},
      {{1, CameraModel::opencv, 640, 480, {500, 480, 320, 240, 0, 0, -inf, 0}}, "p1 = -inf"},
      {{1, CameraModel::full_opencv, 640, 480, {500, 480, 320, 240, 0, 0, 0, 0, 0, 0, nan, 0}},
       "k5 = nan"},
      {{1, CameraModel::pinhole, 640, 480, {500, 480, 640, 240}}, "principal point 640, 240"},
      {{1, CameraModel::pinhole, 640, 480, {500, 480, 320, 0}}, "lies outside the image"},
      {{1, CameraModel::simple_pinhole, 640, 480, {500, -1, 240}}, "lies outside the image"},
  };
  for (const auto& c : cases) {
    const std::string problem = camera_problem(c.camera);
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

TEST(CameraModelDistortion, FollowsColmapsEquations) {
  // Worked by hand: SIMPLE_RADIAL, k = 0.1, (0.5, 0): r2 = 0.25, du = 0.5 * 0.025.
  const Camera simple = {1, CameraModel::simple_radial, 640, 480, {500, 320, 240, 0.1}};
  EXPECT_NEAR(distort_normalized(simple, {0.5, 0})(0), 0.5125, 1e-15);
  // OPENCV, only p1 = 0.01, (0.2, 0.1): du = 2 p1 uv = 0.0004, dv = p1 (r2 + 2 v2) = 0.0007.
  const Camera tangential = {1, CameraModel::opencv, 640, 480, {500, 500, 320, 240, 0, 0, 0.01, 0}};
  EXPECT_NEAR(distort_normalized(tangential, {0.2, 0.1})(0), 0.2004, 1e-15);
  EXPECT_NEAR(distort_normalized(tangential, {0.2, 0.1})(1), 0.1007, 1e-15);

  std::vector<Camera> cameras = distorted_cameras();
  cameras.push_back({6, CameraModel::pinhole, 640, 480, {500, 480, 320, 240}});
  cameras.push_back({7, CameraModel::simple_pinhole, 640, 480, {500, 320, 240}});
  for (const Camera& c : cameras) {
    ASSERT_EQ(camera_problem(c), "");
    for (const Eigen::Vector2d& n : {Eigen::Vector2d(0, 0), Eigen::Vector2d(0.3, -0.2),
                                    Eigen::Vector2d(-0.6, 0.45), Eigen::Vector2d(0.05, 0.6)}) {
      const Eigen::Vector2d d = distort_normalized(c, n);
      EXPECT_LT((d - reference_distortion(c, n)).norm(), 1e-14) << c.id << " " << n.transpose();
      // The pixel of a camera-frame point is f (u + du) + c, at any depth.
      const Eigen::Vector4d f = focal_and_centre(c);
      for (double z : {0.5, 1.0, 7.0}) {
        const Eigen::Vector2d px = camera_to_pixel(c, Eigen::Vector3d(z * n(0), z * n(1), z));
        EXPECT_NEAR(px(0), f(0) * d(0) + f(2), 1e-9) << c.id;
        EXPECT_NEAR(px(1), f(1) * d(1) + f(3), 1e-9) << c.id;
      }
    }
    EXPECT_EQ(has_distortion(c), c.id <= 5) << c.id;
  }
  // Zero coefficients are no distortion, whatever the model.
  EXPECT_FALSE(has_distortion({1, CameraModel::full_opencv, 640, 480,
                               {500, 480, 320, 240, 0, 0, 0, 0, 0, 0, 0, 0}}));
  EXPECT_TRUE(has_distortion({1, CameraModel::full_opencv, 640, 480,
                              {500, 480, 320, 240, 0, 0, 0, 0, 0, 0, 0, 1e-9}}));
}

TEST(CameraModelDistortion, UndistortionInvertsItAcrossTheImage) {
  for (const Camera& c : distorted_cameras()) {
    const Eigen::Vector4d f = focal_and_centre(c);
    for (const Eigen::Vector2d& pixel : image_points(c)) {
      // Pixel to ray and back.
      const Eigen::Vector2d n = pixel_to_normalized(c, pixel);
      const Eigen::Vector2d back = camera_to_pixel(c, Eigen::Vector3d(n(0), n(1), 1.0));
      EXPECT_LT((back - pixel).norm(), 1e-6) << c.id << " at " << pixel.transpose();
      // The model's own equations take the undistorted point back to the distorted one.
      const Eigen::Vector2d distorted((pixel(0) - f(2)) / f(0), (pixel(1) - f(3)) / f(1));
      const Eigen::Vector2d undistorted = undistort_normalized(c, distorted);
      EXPECT_LT((reference_distortion(c, undistorted) - distorted).norm() * f(0), 1e-6)
          << c.id << " at " << pixel.transpose();
      // Undistortion moves points: a test that passed with the identity proves nothing.
      if (distorted.norm() > 0.3) {
        EXPECT_GT((undistorted - distorted).norm() * f(0), 0.5) << c.id << " " << pixel.transpose();
      }
    }
  }
}

// The pixel (this program's convention) of an undistorted image's pixel centre in the
// photograph, through the model's own projection.
Eigen::Vector2d photo_position(const Camera& c, const Intrinsics& K, double x, double y) {
  const Eigen::Vector3d ray((x - K.cx) / K.fx, (y - K.cy) / K.fy, 1.0);
  return camera_to_pixel(c, ray) - Eigen::Vector2d(0.5, 0.5);
}

// How far the worst border point of the undistorted image of K, taken every `step` pixels,
// lands outside the photograph's area (negative: all inside by that much).
double worst_border_excess(const Camera& c, const Intrinsics& K, double step) {
  double worst = -1e300;
  const auto check = [&](double x, double y) {
    const Eigen::Vector2d p = photo_position(c, K, x, y);
    worst = std::max({worst, -0.5 - p(0), p(0) - (c.width - 0.5), -0.5 - p(1),
                      p(1) - (c.height - 0.5)});
  };
  for (double x = 0; x <= c.width - 1; x += step) check(x, 0), check(x, c.height - 1);
  for (double y = 0; y <= c.height - 1; y += step) check(0, y), check(c.width - 1, y);
  return worst;
}

TEST(UndistortedIntrinsics, SmallestZoomThatKeepsTheImageInsideThePhoto) {
  std::vector<Camera> cameras = distorted_cameras();
  // Decentred: one side needs a zoom although the lens is barrel-shaped.
  cameras.push_back({8, CameraModel::opencv, 800, 600, {600, 600, 400, 300, -0.05, 0, 0.02, 0}});
  // Strong pincushion, narrow image.
  cameras.push_back({9, CameraModel::radial, 300, 1000, {400, 150, 500, 0.3, 0.1}});
  for (const Camera& c : cameras) {
    const Intrinsics K = undistorted_intrinsics(c);
    const Eigen::Vector4d f = focal_and_centre(c);
    const double zoom = K.fx / f(0);
    EXPECT_GE(zoom, 1.0) << c.id;
    EXPECT_NEAR(K.fy / f(1), zoom, 1e-12) << c.id;
    EXPECT_DOUBLE_EQ(K.cx, f(2) - 0.5) << c.id;
    EXPECT_DOUBLE_EQ(K.cy, f(3) - 0.5) << c.id;
    // Every border pixel inside; between their centres the border may bulge out by a
    // second-order sliver.
    EXPECT_LE(worst_border_excess(c, K, 1.0), 1e-6) << c.id << " zoom " << zoom;
    EXPECT_LE(worst_border_excess(c, K, 0.25), 1e-3) << c.id << " zoom " << zoom;
    if (zoom > 1.0) {
      // Any less zoom would let the border out.
      const Intrinsics less = {K.fx * (1 - 1e-6), K.fy * (1 - 1e-6), K.cx, K.cy};
      EXPECT_GT(worst_border_excess(c, less, 1.0), 0.0) << c.id << " zoom " << zoom;
    }
  }
  // Pincushion lenses push the border outwards and need a zoom; plain barrel ones do not.
  EXPECT_GT(undistorted_intrinsics(distorted_cameras()[1]).fx, 500 * 1.01);
  EXPECT_EQ(undistorted_intrinsics(distorted_cameras()[0]).fx, 500);
  EXPECT_GT(undistorted_intrinsics(cameras[5]).fx, 600 * 1.001);  // the decentred one

  // Without distortion: the camera's own intrinsics, in this program's pixel convention.
  const Intrinsics pinhole =
      undistorted_intrinsics({1, CameraModel::pinhole, 640, 480, {500, 480, 320.5, 240.25}});
  EXPECT_EQ(pinhole.fx, 500);
  EXPECT_EQ(pinhole.fy, 480);
  EXPECT_EQ(pinhole.cx, 320);
  EXPECT_EQ(pinhole.cy, 239.75);
}

// A smooth pattern over the normalized image plane, in grey levels.
double pattern(const Eigen::Vector2d& n) {
  return 127.5 + 60 * std::sin(25 * n(0)) * std::cos(19 * n(1)) + 50 * std::sin(31 * (n(0) + n(1)));
}

TEST(UndistortPhoto, MatchesAPinholeRenderOfTheSameScene) {
  for (const Camera& c : distorted_cameras()) {
    // The photograph: each pixel shows the pattern where its ray meets the normalized plane.
    cv::Mat photo(c.height, c.width, CV_8UC3);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const double value = pattern(pixel_to_normalized(c, Eigen::Vector2d(x + 0.5, y + 0.5)));
        photo.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(value),
                                              cv::saturate_cast<uchar>(255 - value), 9);
      }
    const cv::Mat undistorted = undistort_photo(photo, c);
    ASSERT_EQ(undistorted.size(), photo.size());
    ASSERT_EQ(undistorted.type(), CV_8UC3);
    // The pinhole render of undistorted_intrinsics.
    const Intrinsics K = undistorted_intrinsics(c);
    double sum = 0, worst = 0;
    int count = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const double value = pattern(Eigen::Vector2d((x - K.cx) / K.fx, (y - K.cy) / K.fy));
        const cv::Vec3b got = undistorted.at<cv::Vec3b>(y, x);
        const double error = std::abs(got[0] - std::clamp(value, 0.0, 255.0));
        EXPECT_EQ(got[2], 9);
        sum += error;
        worst = std::max(worst, error);
        ++count;
      }
    // Bilinear resampling and 8-bit rounding leave about a third of a level; a map half a
    // pixel off would leave over a level on average.
    EXPECT_LT(sum / count, 0.5) << c.id;
    EXPECT_LT(worst, 3) << c.id;
  }
}

TEST(UndistortPhoto, SharedMapsChannelsAndSizes) {
  const Camera c = distorted_cameras()[3];
  const UndistortMaps maps = undistort_maps(c);
  EXPECT_EQ(maps.size, cv::Size(640, 480));
  EXPECT_EQ(maps.intrinsics.fx, undistorted_intrinsics(c).fx);
  cv::Mat grey(480, 640, CV_8UC1), colour(480, 640, CV_8UC4);
  cv::randu(grey, 0, 256);
  cv::randu(colour, 0, 256);
  // Through shared maps or the camera, any channel count: the same pixels.
  for (const cv::Mat& image : {grey, colour}) {
    const cv::Mat a = undistort_photo(image, maps), b = undistort_photo(image, c);
    ASSERT_EQ(a.type(), image.type());
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(a, image, cv::NORM_L1), 0);  // it did resample
  }
  // A photograph of another size than the camera's is not resampled.
  EXPECT_TRUE(undistort_photo(cv::Mat(240, 320, CV_8UC3), c).empty());
  // Without distortion the photograph comes back as it is.
  const Camera pinhole = {1, CameraModel::pinhole, 640, 480, {500, 480, 320, 240}};
  const cv::Mat same = undistort_photo(colour, pinhole);
  EXPECT_EQ(same.data, colour.data);
}

}  // namespace
}  // namespace velunor
