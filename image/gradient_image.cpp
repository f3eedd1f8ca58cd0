#include "image/gradient_image.h"

#include <opencv2/imgproc.hpp>

namespace velunor {

void compute_gradient_images(const cv::Mat& image, cv::Mat& grad_x, cv::Mat& grad_y) {
  // Sobel filters each channel on its own, so no split into planes and merge back is needed.
  // Against per-plane filtering only the columns of a row's vector tail may differ, by an ulp.
  cv::Sobel(image, grad_x, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
  cv::Sobel(image, grad_y, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REFLECT_101);
}

}  // namespace velunor
