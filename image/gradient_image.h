#pragma once
// An image with its gradients, at the one derivative scale all their users share.

#include <opencv2/core.hpp>

namespace velunor {

// The stored gradients are raw 3 x 3 Sobel responses: 8 times the derivative per pixel.
// Times this factor they are derivatives per pixel.
inline constexpr double kSobelToDerivative = 1.0 / 8.0;

// A float image and its per-channel raw 3 x 3 Sobel responses in u (grad_x) and v (grad_y),
// all CV_32FC3 (blue-green-red, image 0..1) of one size. The classic refinement uses the
// responses as they are (its printed errors depend on that scale); the robust one scales them
// by kSobelToDerivative.
struct GradientImage {
  cv::Mat image;
  cv::Mat grad_x;
  cv::Mat grad_y;
};

// grad_x and grad_y of the CV_32FC3 `image` as GradientImage holds them (reflect-101 border).
// Outputs that already have the image's size and type are filled in place.
void compute_gradient_images(const cv::Mat& image, cv::Mat& grad_x, cv::Mat& grad_y);

}  // namespace velunor
