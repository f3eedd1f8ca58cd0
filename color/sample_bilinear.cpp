#include "color/sample_bilinear.h"

#include <cassert>

namespace velunor {

Eigen::Vector3d sample_bilinear(const cv::Mat& image, double u, double v) {
  assert(image.type() == CV_32FC3);
  const int cols = image.cols;
  const int rows = image.rows;
  if (cols <= 0 || rows <= 0) return Eigen::Vector3d::Zero();

  int iu;
  int iv;
  int du = 1;  // column offset of the right neighbour
  int dv = 1;  // row offset of the neighbour below
  if (u >= 0.0 && u < cols - 1 && v >= 0.0 && v < rows - 1) {
    iu = static_cast<int>(u);
    iv = static_cast<int>(v);
  } else {
    // Outside the permitted range (or NaN): clamp onto the image so that nothing outside it is
    // read. The comparisons are written so that NaN lands on 0.
    if (!(u >= 0.0)) u = 0.0;
    if (u > cols - 1) u = cols - 1;
    if (!(v >= 0.0)) v = 0.0;
    if (v > rows - 1) v = rows - 1;
    iu = static_cast<int>(u);
    iv = static_cast<int>(v);
    // On the last column the cell to the left is used, which puts weight 1 on that column.
    if (cols == 1) du = 0;
    else if (iu > cols - 2) iu = cols - 2;
    if (rows == 1) dv = 0;
    else if (iv > rows - 2) iv = rows - 2;
  }

  const cv::Vec3f* row1 = image.ptr<cv::Vec3f>(iv);
  const cv::Vec3f* row2 = image.ptr<cv::Vec3f>(iv + dv);
  const cv::Vec3f& q11 = row1[iu];
  const cv::Vec3f& q12 = row1[iu + du];
  const cv::Vec3f& q21 = row2[iu];
  const cv::Vec3f& q22 = row2[iu + du];

  // Single precision on purpose: every sample in the program is formed exactly this way.
  const float x = static_cast<float>(u);
  const float y = static_cast<float>(v);
  const float x1 = static_cast<float>(iu);
  const float y1 = static_cast<float>(iv);
  const float x2 = x1 + 1.0f;
  const float y2 = y1 + 1.0f;

  Eigen::Vector3d I_u_;
  for (int c = 0; c < 3; ++c) {
    const float value = q11[c] * (x2 - x) * (y2 - y) + q12[c] * (x - x1) * (y2 - y) +
                        q21[c] * (x2 - x) * (y - y1) + q22[c] * (x - x1) * (y - y1);
    I_u_(c) = static_cast<double>(value);
  }
  return I_u_;
}

}  // namespace velunor
