#pragma once
// Coarse-to-fine copies of a view's float image with their gradients and intrinsics.

#include <opencv2/core.hpp>
#include <vector>

#include "camera/intrinsics.h"

namespace velunor {

// The raw 3 x 3 Sobel response is 8 times the derivative per pixel.
inline constexpr double kSobelToDerivative = 1.0 / 8.0;

// One scale of a view: the image (CV_32FC3), its raw per-channel 3 x 3 Sobel responses in u
// and v (as the image set computes them at full scale; times kSobelToDerivative they are
// derivatives per pixel of this level), and the intrinsics at this scale.
struct PyramidLevel {
  cv::Mat image, grad_x, grad_y;
  Intrinsics K;
};

// How many levels an image of width x height can hold: each level halves the size (rounding
// down), and the coarsest keeps at least `min_side` pixels on its shorter side.
int max_pyramid_levels(int width, int height, int min_side = 16);

// Levels 0 (the image itself, with the given Sobel images, shared, not copied) to levels - 1.
// Level l + 1 is level l smoothed with a Gaussian of sigma 1 and averaged over 2 x 2 blocks
// (a last odd row or column is dropped), so that its intrinsics are exactly
// scale_intrinsics(level l, 0.5, 0.5). Empty when levels < 1 or the image is empty; levels
// beyond max_pyramid_levels(..., 2) are not made.
std::vector<PyramidLevel> build_image_pyramid(const cv::Mat& image, const cv::Mat& grad_x,
                                              const cv::Mat& grad_y, const Intrinsics& K,
                                              int levels);

}  // namespace velunor
