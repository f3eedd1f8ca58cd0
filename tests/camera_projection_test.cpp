#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "camera/projection.h"
#include "helpers/test_helpers.h"

namespace velunor {
namespace {

struct ProjectCase {
  Eigen::Vector3d vertex;
  Eigen::Vector2d expected;
};

TEST(ProjectToPixel, IdentityPoseTable) {
  const Intrinsics K = {500, 500, 320, 240};
  const ProjectCase cases[] = {
      {{0.5, -0.5, 2.0}, {445.0, 115.0}}, {{0.0, 0.0, 1.0}, {320.0, 240.0}},
      {{0.0, 0.0, 7.5}, {320.0, 240.0}},  {{-0.2, 0.1, 1.0}, {220.0, 290.0}},
      {{0.2, 0.2, -1.0}, {220.0, 140.0}},  // behind the camera: mirrored through (cx, cy)
  };
  for (const ProjectCase& k : cases) {
    const Eigen::Vector2d w = project_to_pixel(Eigen::Matrix4d::Identity(), k.vertex, K);
    EXPECT_LT(test::max_abs_diff(w, k.expected), 1e-12) << k.vertex.transpose();
  }
}

TEST(ProjectToPixel, DoublingDepthHalvesDistanceFromPrincipalPoint) {
  const Intrinsics K = {480, 520, 300, 250};
  const Eigen::Vector2d c(300, 250);
  const Eigen::Vector2d near = project_to_pixel(Eigen::Matrix4d::Identity(), {0.1, -0.3, 1.5}, K);
  const Eigen::Vector2d far = project_to_pixel(Eigen::Matrix4d::Identity(), {0.2, -0.6, 3.0}, K);
  const Eigen::Vector2d farther =
      project_to_pixel(Eigen::Matrix4d::Identity(), {0.1, -0.3, 3.0}, K);
  EXPECT_LT(test::max_abs_diff(near, far), 1e-12);
  EXPECT_LT(test::max_abs_diff(farther - c, 0.5 * (near - c)), 1e-12);
}

TEST(ProjectToPixel, PoseMultipliesTheHomogeneousPoint) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  // A quarter turn about the camera's z axis, then a shift along z.
  pose.topLeftCorner<3, 3>() << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  pose(2, 3) = 1.0;
  const Eigen::Vector2d w = project_to_pixel(pose, {0.4, 0.0, 1.0}, {500, 500, 320, 240});
  // Camera point (0, 0.4, 2).
  EXPECT_LT(test::max_abs_diff(w, Eigen::Vector2d(320.0, 340.0)), 1e-12);
}

TEST(ProjectToPixel, ProductThenQuotientThenSum) {
  // Values whose roundings differ between (fx * X) / Z and fx * (X / Z).
  const Intrinsics K = {586.22371, 586.72164, 324.66791, 236.66234};
  const double X = 0.11, Y = -0.7, Z = 2.9;
  ASSERT_NE((K.fx * X) / Z, K.fx * (X / Z));
  const Eigen::Vector2d w = project_camera_point(X, Y, Z, K);
  EXPECT_EQ(w(0), (K.fx * X) / Z + K.cx);
  EXPECT_EQ(w(1), (K.fy * Y) / Z + K.cy);
  EXPECT_EQ(project_to_pixel(Eigen::Matrix4d::Identity(), {X, Y, Z}, K), w);
}

// Only points in front of the camera at a finite depth project; those give the pixel of
// project_camera_point, bit for bit.
TEST(ProjectChecked, DepthMustBePositiveAndFinite) {
  const Intrinsics K = {500, 520, 320, 240};
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Eigen::Vector2d untouched(-7, -7);
  const Eigen::Vector3d refused[] = {
      {0.1, 0.2, 0.0}, {0.1, 0.2, -1.0}, {0.1, 0.2, -0.0}, {0.1, 0.2, inf}, {0.1, 0.2, nan}};
  for (const Eigen::Vector3d& X : refused) {
    Eigen::Vector2d uv = untouched;
    EXPECT_FALSE(project_checked(X, K, uv)) << X.transpose();
    EXPECT_EQ(uv, untouched);
  }
  const Eigen::Vector3d X(0.3, -0.1, 1.7);
  Eigen::Vector2d uv;
  ASSERT_TRUE(project_checked(X, K, uv));
  EXPECT_EQ(uv, project_camera_point(X(0), X(1), X(2), K));
}

// The margin keeps the bilinear footprint inside the image: at the largest u and v the
// in-image rule allows, the footprint's right and lower pixels are still in the image.
TEST(ImageMargin, BilinearFootprintStaysInside) {
  const int width = 17, height = 9;
  const double u = width - kImageMargin, v = height - kImageMargin;
  ASSERT_TRUE(inside_image(u, v, width, height, kImageMargin));
  EXPECT_LE(static_cast<int>(u) + 1, width - 1);
  EXPECT_LE(static_cast<int>(v) + 1, height - 1);
  EXPECT_FALSE(inside_image(std::nextafter(u, 1e9), v, width, height, kImageMargin));
}

TEST(InsideImage, InclusiveIntLimitsAndNaNFails) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double u, v;
    bool inside;
  } cases[] = {
      {10, 10, true},    {630, 470, true},    {10, 470, true},     {630, 10, true},
      {320, 240, true},  {9.5, 240, false},   {9.999, 240, false}, {630.001, 240, false},
      {320, 471, false}, {320, 470.5, false}, {320, 9.0, false},   {-50, 240, false},
      {700, 240, false}, {470, 300, true},    {320, 630, false},  // v against the height
      {nan, 240, false}, {320, nan, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(inside_image(c.u, c.v, 640, 480, 10), c.inside) << c.u << ", " << c.v;
  // Margin 0 keeps the far edge itself, which no pixel centre reaches.
  EXPECT_TRUE(inside_image(640, 480, 640, 480, 0));
  EXPECT_FALSE(inside_image(-0.001, 0, 640, 480, 0));
}

TEST(ProjectsInsideImage, InFrontOfTheCameraAndInsideTheMargin) {
  const Intrinsics K = {500, 500, 320, 240};
  const auto at_pixel = [&](double u, double v, double Z) {
    return Eigen::Vector3d(Z * (u - K.cx) / K.fx, Z * (v - K.cy) / K.fy, Z);
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    Eigen::Vector3d vertex;
    bool inside;
  } cases[] = {
      {at_pixel(2, 240, 1), true},     {at_pixel(638, 240, 1), true},
      {at_pixel(320, 2, 1), true},     {at_pixel(320, 478, 1), true},
      {at_pixel(1.99, 240, 1), false}, {at_pixel(638.01, 240, 1), false},
      {at_pixel(320, 240, 3), true},   {at_pixel(320, 240, -1), false},  // mirrored inside
      {{0.0, 0.0, 0.0}, false},        {at_pixel(100, 100, -2), false},
      {{nan, 0.0, 1.0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(projects_inside_image(Eigen::Matrix4d::Identity(), c.vertex, K, 640, 480, 2),
              c.inside)
        << c.vertex.transpose();
  }
  // The pose moves the point: one unit to the right at depth 1 is 500 pixels.
  Eigen::Matrix4d shifted = Eigen::Matrix4d::Identity();
  shifted(0, 3) = 1.0;
  EXPECT_FALSE(projects_inside_image(shifted, at_pixel(320, 240, 1), K, 640, 480, 2));
  EXPECT_TRUE(projects_inside_image(shifted, at_pixel(-170, 240, 1), K, 640, 480, 2));
}

}  // namespace
}  // namespace velunor
