// The gradients of an image and their one derivative scale.
#include "image/gradient_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace velunor {
namespace {

// The larger of the two extremes by magnitude is taken, so a strongly negative gradient counts as
// well. reshape(1) turns the channels into columns, as minMaxLoc searches a single channel.
double max_abs(const cv::Mat& image) {
  double lo = 0, hi = 0;
  cv::minMaxLoc(image.reshape(1), &lo, &hi);
  return std::max(std::abs(lo), std::abs(hi));
}

TEST(GradientImage, UniformImageHasZeroGradientsEverywhere) {
  cv::Mat image(5, 6, CV_32FC3, cv::Scalar(0.25, 0.5, 1.0));
  cv::Mat gx, gy;
  compute_gradient_images(image, gx, gy);
  ASSERT_EQ(gx.size(), image.size());
  ASSERT_EQ(gy.type(), CV_32FC3);
  EXPECT_EQ(max_abs(gx), 0.0);
  EXPECT_EQ(max_abs(gy), 0.0);
}

// A linear ramp's raw responses, scaled by kSobelToDerivative, are its slope per pixel.
TEST(GradientImage, SobelToDerivativeGivesTheSlopePerPixel) {
  // A raw response weighs three differences by 1, 2, 1, each over two pixels, which makes 4 * 2 =
  // 8 times the slope. A slope of 0.01 thus reads 0.08 before scaling.
  const double slope_u = 0.01, slope_v = -0.03;
  cv::Mat image(7, 9, CV_32FC3);
  for (int v = 0; v < image.rows; ++v)
    for (int u = 0; u < image.cols; ++u)
      image.at<cv::Vec3f>(v, u) =
          cv::Vec3f::all(static_cast<float>(0.5 + slope_u * u + slope_v * v));
  GradientImage g{image, cv::Mat(), cv::Mat()};
  compute_gradient_images(g.image, g.grad_x, g.grad_y);
  // Pixel (3, 4) is well inside the 7 by 9 image, since a mirrored border would flatten the ramp.
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(kSobelToDerivative * g.grad_x.at<cv::Vec3f>(3, 4)[c], slope_u, 1e-6);
    EXPECT_NEAR(kSobelToDerivative * g.grad_y.at<cv::Vec3f>(3, 4)[c], slope_v, 1e-6);
  }
}

// Sobel by hand with reflect-101 borders: index -1 mirrors to 1, n mirrors to n - 2.
TEST(GradientImage, GradientsMatchHandComputedSobelOnNoise) {
  // Unequal sides make a swap of rows and columns show.
  const int rows = 6, cols = 9;
  cv::Mat image(rows, cols, CV_32FC3);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int v = 0; v < rows; ++v)
    for (int u = 0; u < cols; ++u)
      image.at<cv::Vec3f>(v, u) = cv::Vec3f(unit(rng), unit(rng), unit(rng));
  cv::Mat gx, gy;
  compute_gradient_images(image, gx, gy);

  // This holds for one step past the border, which is as far as the 3 by 3 window reaches.
  const auto mirror = [](int i, int n) { return i < 0 ? -i : i >= n ? 2 * n - 2 - i : i; };
  const auto at = [&](int v, int u, int c) {
    return static_cast<double>(image.at<cv::Vec3f>(mirror(v, rows), mirror(u, cols))[c]);
  };
  const int w[3] = {1, 2, 1};
  for (int v = 0; v < rows; ++v) {
    for (int u = 0; u < cols; ++u) {
      for (int c = 0; c < 3; ++c) {
        double dx = 0, dy = 0;
        for (int k = -1; k <= 1; ++k) {
          // The sums stay unscaled, like the raw responses they are compared with. At u = 0 both
          // columns mirror to column 1, so dx is 0.
          dx += w[k + 1] * (at(v + k, u + 1, c) - at(v + k, u - 1, c));
          dy += w[k + 1] * (at(v + 1, u + k, c) - at(v - 1, u + k, c));
        }
        EXPECT_NEAR(gx.at<cv::Vec3f>(v, u)[c], dx, 1e-5) << v << " " << u << " " << c;
        EXPECT_NEAR(gy.at<cv::Vec3f>(v, u)[c], dy, 1e-5) << v << " " << u << " " << c;
      }
    }
  }
}

}  // namespace
}  // namespace velunor
