/*
 * Builds the levels from fine to coarse, each from the one before it, so blur and halving
 * accumulate. The requested depth is first cut to what the image can hold. Gradients below level 0
 * are computed from each reduced image, not shrunk from the finer ones.
 */
#include "image/image_pyramid.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace velunor {

int max_pyramid_levels(int width, int height, int min_side) {
  int levels = 0;
  int side = std::min(width, height);
  // With min_side 16, a 640 x 480 image gives 5: 480, 240, 120, 60 and 30 pass, 15 does not.
  // Testing side > 0 ends the loop even for min_side 0.
  while (side >= min_side && side > 0) {
    ++levels;
    side /= 2;
  }
  return levels;
}

std::vector<PyramidLevel> build_image_pyramid(const GradientImage& full, const Intrinsics& K,
                                              int levels) {
  const cv::Mat& image = full.image;
  std::vector<PyramidLevel> pyramid;
  levels = std::min(levels, max_pyramid_levels(image.cols, image.rows, 2));
  if (levels < 1 || image.empty()) return pyramid;
  // Sized once up front, so the references into the vector taken below stay valid.
  pyramid.resize(static_cast<std::size_t>(levels));
  pyramid[0].image = image;
  pyramid[0].K = K;
  if (full.grad_x.size == image.size && full.grad_y.size == image.size) {
    pyramid[0].grad_x = full.grad_x;
    pyramid[0].grad_y = full.grad_y;
  } else {
    compute_gradient_images(image, pyramid[0].grad_x, pyramid[0].grad_y);
  }
  for (int l = 1; l < levels; ++l) {
    const PyramidLevel& fine = pyramid[static_cast<std::size_t>(l - 1)];
    PyramidLevel& level = pyramid[static_cast<std::size_t>(l)];
    const int w = fine.image.cols / 2, h = fine.image.rows / 2;
    cv::Mat smooth;
    cv::GaussianBlur(fine.image, smooth, cv::Size(5, 5), 1.0, 1.0, cv::BORDER_REFLECT_101);
    // An exact factor of 2 makes the area filter a plain 2 x 2 block mean.
    cv::resize(smooth(cv::Rect(0, 0, 2 * w, 2 * h)), level.image, cv::Size(w, h), 0, 0,
               cv::INTER_AREA);
    level.K = scale_intrinsics(fine.K, 0.5, 0.5);
    compute_gradient_images(level.image, level.grad_x, level.grad_y);
  }
  return pyramid;
}

}  // namespace velunor
