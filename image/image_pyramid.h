#pragma once
// Coarse-to-fine copies of a view's float image with their gradients and intrinsics.

#include <opencv2/core.hpp>
#include <vector>

#include "camera/intrinsics.h"
#include "image/gradient_image.h"

namespace velunor {

// One scale of a view: the image with its raw Sobel responses (GradientImage; times
// kSobelToDerivative they are derivatives per pixel of this level) and the intrinsics at this
// scale.
struct PyramidLevel : GradientImage {
  Intrinsics K;
};

// How many levels an image of width x height can hold: each level halves the size (rounding
// down), and the coarsest keeps at least `min_side` pixels on its shorter side.
int max_pyramid_levels(int width, int height, int min_side = 16);

// Levels 0 (`full` itself, its images shared, not copied; its gradients computed when their
// size does not match the image's) to levels - 1, with `K` the intrinsics of level 0.
// Level l + 1 is level l smoothed with a Gaussian of sigma 1 and averaged over 2 x 2 blocks
// (a last odd row or column is dropped), so that its intrinsics are exactly
// scale_intrinsics(level l, 0.5, 0.5). Empty when levels < 1 or the image is empty; levels
// beyond max_pyramid_levels(..., 2) are not made.
std::vector<PyramidLevel> build_image_pyramid(const GradientImage& full, const Intrinsics& K,
                                              int levels);

}  // namespace velunor
