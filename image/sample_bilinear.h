#pragma once
// Sub-pixel bilinear sampling of a 3-channel float image.

#include <Eigen/Core>
#include <cassert>
#include <opencv2/core.hpp>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velunor {

// The CV_32FC3 `image` at column u, row v (pixel centres at integers), channel order kept.
// Weights in single precision, the four terms added in the order (iu,iv), (iu+1,iv),
// (iu,iv+1), (iu+1,iv+1). The permitted range is 0 <= u, v with trunc(u) + 1 <= cols - 1
// and trunc(v) + 1 <= rows - 1; a position outside it (or not finite) is clamped into the
// image, so the sampler never reads outside it.
Eigen::Vector3d sample_bilinear(const cv::Mat& image, double u, double v);

// Which four pixels a sample at (u, v) reads and how it weighs them; shared by every sampler
// so that sampling several images at one position costs one footprint and gives, image by
// image, exactly what sample_bilinear gives.
struct BilinearFootprint {
  int iu = 0, iv = 0;  // top-left pixel: column, row
  int du = 1, dv = 1;  // offsets of its right and lower neighbours (0 on a 1-pixel image)
  float x = 0, y = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // position and cell corners
};

// The footprint of (u, v) on a cols x rows image (both > 0), clamped as sample_bilinear says.
inline BilinearFootprint bilinear_footprint(int cols, int rows, double u, double v) {
  BilinearFootprint f;
  if (u >= 0.0 && u < cols - 1 && v >= 0.0 && v < rows - 1) {
    f.iu = static_cast<int>(u);
    f.iv = static_cast<int>(v);
  } else {
    // Outside the permitted range (or NaN): clamp onto the image so that nothing outside it is
    // read. The comparisons are written so that NaN lands on 0.
    if (!(u >= 0.0)) u = 0.0;
    if (u > cols - 1) u = cols - 1;
    if (!(v >= 0.0)) v = 0.0;
    if (v > rows - 1) v = rows - 1;
    f.iu = static_cast<int>(u);
    f.iv = static_cast<int>(v);
    // On the last column the cell to the left is used, which puts weight 1 on that column.
    if (cols == 1)
      f.du = 0;
    else if (f.iu > cols - 2)
      f.iu = cols - 2;
    if (rows == 1)
      f.dv = 0;
    else if (f.iv > rows - 2)
      f.iv = rows - 2;
  }
  // Single precision on purpose: every sample in the program is formed exactly this way.
  f.x = static_cast<float>(u);
  f.y = static_cast<float>(v);
  f.x1 = static_cast<float>(f.iu);
  f.y1 = static_cast<float>(f.iv);
  f.x2 = f.x1 + 1.0f;
  f.y2 = f.y1 + 1.0f;
  return f;
}

#if defined(__SSE2__)
// The three floats of a pixel in lanes 0 to 2 (lane 3 zero), never reading past them: the
// last pixel may end the image's buffer.
inline __m128 load_pixel(const cv::Vec3f& p) {
  // Pixels are 4-byte aligned only: an unaligned 8-byte load for the first two.
  const __m128 xy = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(&p[0])));
  return _mm_movelh_ps(xy, _mm_load_ss(&p[2]));
}

// sample_footprint's three channels in single precision, in lanes 0 to 2 (lane 3 zero): each
// lane does the scalar form's operations in its order.
inline __m128 sample_footprint_lanes(const cv::Mat& image, const BilinearFootprint& f) {
  const cv::Vec3f* row1 = image.ptr<cv::Vec3f>(f.iv);
  const cv::Vec3f* row2 = image.ptr<cv::Vec3f>(f.iv + f.dv);
  const __m128 wx2 = _mm_set1_ps(f.x2 - f.x), wy2 = _mm_set1_ps(f.y2 - f.y);
  const __m128 wx1 = _mm_set1_ps(f.x - f.x1), wy1 = _mm_set1_ps(f.y - f.y1);
  __m128 value = _mm_mul_ps(_mm_mul_ps(load_pixel(row1[f.iu]), wx2), wy2);
  value = _mm_add_ps(value, _mm_mul_ps(_mm_mul_ps(load_pixel(row1[f.iu + f.du]), wx1), wy2));
  value = _mm_add_ps(value, _mm_mul_ps(_mm_mul_ps(load_pixel(row2[f.iu]), wx2), wy1));
  return _mm_add_ps(value, _mm_mul_ps(_mm_mul_ps(load_pixel(row2[f.iu + f.du]), wx1), wy1));
}
#endif

// The CV_32FC3 `image` sampled over footprint `f`, which must fit the image's size.
inline Eigen::Vector3d sample_footprint(const cv::Mat& image, const BilinearFootprint& f) {
  assert(image.type() == CV_32FC3);
  Eigen::Vector3d I_u_;
#if defined(__SSE2__)
  const __m128 value = sample_footprint_lanes(image, f);
  _mm_storeu_pd(I_u_.data(), _mm_cvtps_pd(value));
  I_u_(2) = static_cast<double>(_mm_cvtss_f32(_mm_movehl_ps(value, value)));
#else
  const cv::Vec3f* row1 = image.ptr<cv::Vec3f>(f.iv);
  const cv::Vec3f* row2 = image.ptr<cv::Vec3f>(f.iv + f.dv);
  const cv::Vec3f& q11 = row1[f.iu];
  const cv::Vec3f& q12 = row1[f.iu + f.du];
  const cv::Vec3f& q21 = row2[f.iu];
  const cv::Vec3f& q22 = row2[f.iu + f.du];
  for (int c = 0; c < 3; ++c) {
    const float value = q11[c] * (f.x2 - f.x) * (f.y2 - f.y) +
                        q12[c] * (f.x - f.x1) * (f.y2 - f.y) +
                        q21[c] * (f.x2 - f.x) * (f.y - f.y1) + q22[c] * (f.x - f.x1) * (f.y - f.y1);
    I_u_(c) = static_cast<double>(value);
  }
#endif
  return I_u_;
}

}  // namespace velunor
