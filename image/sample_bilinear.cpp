/*
 * Builds a footprint and samples it at once; an empty image gives zero, having no pixel to clamp
 * to.
 */
#include "image/sample_bilinear.h"

namespace velunor {

Eigen::Vector3d sample_bilinear(const cv::Mat& image, double u, double v) {
  assert(image.type() == CV_32FC3);
  if (image.cols <= 0 || image.rows <= 0) return Eigen::Vector3d::Zero();
  return sample_footprint(image, bilinear_footprint(image.cols, image.rows, u, v));
}

}  // namespace velunor
