/*
 * Compares sample_bilinear with expected values from independent sources: hand-set weights on a
 * ramp image, a second writing of the formula, and single pixels that clamped positions must hit.
 * Positions are passed as (u, v), column first, while pixels are read as (row, column), so each
 * test has to swap the two. Most comparisons are exact, which works because the ramp's values and
 * the chosen weights have no rounding error or because the reference repeats the same
 * single-precision steps. Reads beyond the image are caught by framing it with NaN, which spreads
 * into any sample that touches it.
 */
#include "image/sample_bilinear.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace velunor {
namespace {

// A small image whose pixels all differ: channel c of (r, col) = (c + 1) * (r * 16 + col) / 256.
cv::Mat ramp_image(int rows, int cols) {
  // The values stay distinct within a channel only up to 16 columns, where r * 16 + c would begin
  // to repeat. Dividing by 256 keeps them exact in single precision.
  cv::Mat image(rows, cols, CV_32FC3);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (int k = 0; k < 3; ++k)
        image.at<cv::Vec3f>(r, c)[k] = static_cast<float>((k + 1) * (r * 16 + c)) / 256.0f;
  return image;
}

Eigen::Vector3d pixel(const cv::Mat& image, int r, int c) {
  const cv::Vec3f& p = image.at<cv::Vec3f>(r, c);
  return {p[0], p[1], p[2]};
}

// The sampling formula written out independently, for positions inside the permitted range.
Eigen::Vector3d reference_sample(const cv::Mat& image, double u, double v) {
  // Truncation equals rounding down only because positions are not negative. The caller must also
  // keep u below cols - 1 and v below rows - 1, or the neighbours at + 1 lie outside the image.
  const int iu = static_cast<int>(u), iv = static_cast<int>(v);
  // The cell is taken from the double and the fraction from the float. For u just below 5 the cell
  // is 4 but x rounds to 5, so x - x1 is 1 and the whole weight moves to column 5.
  const float x = static_cast<float>(u), y = static_cast<float>(v);
  const float x1 = static_cast<float>(iu), y1 = static_cast<float>(iv);
  const float x2 = x1 + 1, y2 = y1 + 1;
  Eigen::Vector3d out;
  for (int c = 0; c < 3; ++c) {
    const float q11 = image.at<cv::Vec3f>(iv, iu)[c], q12 = image.at<cv::Vec3f>(iv, iu + 1)[c];
    const float q21 = image.at<cv::Vec3f>(iv + 1, iu)[c];
    const float q22 = image.at<cv::Vec3f>(iv + 1, iu + 1)[c];
    // The order of the products and sums is part of the check: floating-point addition is not
    // associative, so regrouping could change the last bit and break the exact comparison.
    float value = q11 * (x2 - x) * (y2 - y);
    value += q12 * (x - x1) * (y2 - y);
    value += q21 * (x2 - x) * (y - y1);
    value += q22 * (x - x1) * (y - y1);
    out(c) = value;
  }
  return out;
}

struct WeightCase {
  double du, dv;
  double w11, w12, w21, w22;  // weights of (r, c), (r, c+1), (r+1, c), (r+1, c+1)
};

TEST(SampleBilinear, KnownWeightsAtIntegerHalfAndQuarterPositions) {
  const cv::Mat image = ramp_image(6, 7);
  // Each weight is a product of one share per axis. For (0.25, 0.5) the left column has 0.75 and
  // each row 0.5, giving 0.375 on the left and 0.125 on the right.
  const WeightCase cases[] = {
      {0.0, 0.0, 1, 0, 0, 0},          {0.5, 0.0, 0.5, 0.5, 0, 0},
      {0.0, 0.5, 0.5, 0, 0.5, 0},      {0.5, 0.5, 0.25, 0.25, 0.25, 0.25},
      {0.25, 0.0, 0.75, 0.25, 0, 0},   {0.0, 0.75, 0.25, 0, 0.75, 0},
      {0.25, 0.5, 0.375, 0.125, 0.375, 0.125},
  };
  for (const WeightCase& k : cases) {
    for (int r = 0; r + 1 < image.rows; ++r) {
      for (int c = 0; c + 1 < image.cols; ++c) {
        const Eigen::Vector3d expected = k.w11 * pixel(image, r, c) + k.w12 * pixel(image, r, c + 1) +
                                         k.w21 * pixel(image, r + 1, c) +
                                         k.w22 * pixel(image, r + 1, c + 1);
        const Eigen::Vector3d got = sample_bilinear(image, c + k.du, r + k.dv);
        // These weights and pixel values are exact in single precision.
        EXPECT_EQ(got, expected) << "at (" << c + k.du << ", " << r + k.dv << ")";
      }
    }
  }
}

TEST(SampleBilinear, BitIdenticalToTheFormulaInsideTheRange) {
  cv::Mat image(20, 30, CV_32FC3);
  cv::randu(image, cv::Scalar::all(0.0), cv::Scalar::all(1.0));
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> U(0.0, 29.0), Vd(0.0, 19.0);
  for (int i = 0; i < 5000; ++i) {
    const double u = U(rng), v = Vd(rng);
    // Rounding in the distribution can yield the upper bound itself, and at u = 29 the reference
    // would read column 30 of 30.
    if (u >= 29.0 || v >= 19.0) continue;
    const Eigen::Vector3d got = sample_bilinear(image, u, v);
    const Eigen::Vector3d want = reference_sample(image, u, v);
    ASSERT_EQ(got, want) << "at (" << u << ", " << v << ")";
  }
}

TEST(SampleBilinear, ChannelOrderIsKept) {
  // Only the third channel is lit, so swapped channels would show as a 1 among the zeros. It is
  // compared with a tolerance because the rounded weights need not sum to exactly 1.
  cv::Mat image(8, 9, CV_32FC3, cv::Scalar(0.0, 0.0, 1.0));
  for (const auto& [u, v] : {std::pair{0.0, 0.0}, {3.3, 2.7}, {7.99, 6.5}, {4.5, 0.25}}) {
    const Eigen::Vector3d s = sample_bilinear(image, u, v);
    EXPECT_EQ(s(0), 0.0);
    EXPECT_EQ(s(1), 0.0);
    EXPECT_NEAR(s(2), 1.0, 1e-6);
  }
}

TEST(SampleBilinear, LargestPermittedPositionReadsTheLastCell) {
  const cv::Mat image = ramp_image(5, 6);
  const double u = std::nextafter(5.0, 0.0), v = std::nextafter(4.0, 0.0);
  EXPECT_EQ(sample_bilinear(image, u, v), reference_sample(image, u, v));
  // Single precision rounds these positions onto the last column and row.
  EXPECT_EQ(sample_bilinear(image, u, v), pixel(image, 4, 5));
}

// An image framed by NaN: any read outside the inner view makes the sample NaN, since even a
// zero weight times NaN is NaN.
struct Framed {
  // `inner` is a window onto the pixels of `storage`, not a copy, so a read just past its edge
  // meets the NaN border.
  cv::Mat storage;
  cv::Mat inner;
};

Framed framed_ramp(int rows, int cols) {
  Framed f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  f.storage = cv::Mat(rows + 4, cols + 4, CV_32FC3, cv::Scalar(nan, nan, nan));
  f.inner = f.storage(cv::Rect(2, 2, cols, rows));
  // The target already has the right size and type, so copyTo writes in place; otherwise it would
  // allocate a new image and lose the frame.
  ramp_image(rows, cols).copyTo(f.inner);
  return f;
}

struct ClampCase {
  double u, v;
  int expect_r, expect_c;  // the pixel the clamped position lands on (-1: only "finite")
};

TEST(SampleBilinear, PositionsOutsideAreClampedAndNeverReadOutside) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& [rows, cols] : {std::pair{5, 6}, {1, 6}, {5, 1}, {1, 1}, {2, 2}}) {
    const Framed f = framed_ramp(rows, cols);
    const int lr = rows - 1, lc = cols - 1;
    // Each axis is clamped on its own and NaN counts as 0: (nan, lr) lands on row lr, column 0.
    // Values such as 1e300 do not fit an int, so they have to be clamped before the conversion.
    const ClampCase cases[] = {
        {double(lc), 0.0, 0, lc},   {0.0, double(lr), lr, 0},   {double(lc), double(lr), lr, lc},
        {-5.0, -3.0, 0, 0},         {-0.5, 0.0, 0, 0},          {1e300, 1e300, lr, lc},
        {-1e300, 2e9, lr, 0},       {nan, nan, 0, 0},           {nan, double(lr), lr, 0},
        {inf, -inf, 0, lc},         {-inf, inf, lr, 0},         {lc + 0.5, lr + 7.0, lr, lc},
    };
    for (const ClampCase& k : cases) {
      const Eigen::Vector3d s = sample_bilinear(f.inner, k.u, k.v);
      ASSERT_TRUE(s.allFinite()) << rows << "x" << cols << " at (" << k.u << ", " << k.v << ")";
      EXPECT_EQ(s, pixel(f.inner, k.expect_r, k.expect_c))
          << rows << "x" << cols << " at (" << k.u << ", " << k.v << ")";
    }
    // Inside positions of degenerate images stay inside too.
    if (rows == 1 || cols == 1) {
      // In a 1 x 6 image this is (1.5, 0): the columns are interpolated, but the row below does
      // not exist and must not be read even with weight 0.
      const Eigen::Vector3d s = sample_bilinear(f.inner, 0.3 * lc, 0.3 * lr);
      EXPECT_TRUE(s.allFinite());
    }
  }
}

TEST(SampleBilinear, ClampedLastColumnInterpolatesAlongTheRows) {
  const cv::Mat image = ramp_image(5, 6);
  const Eigen::Vector3d s = sample_bilinear(image, 5.0, 2.5);
  EXPECT_EQ(s, 0.5 * pixel(image, 2, 5) + 0.5 * pixel(image, 3, 5));
}

TEST(SampleBilinear, EmptyImageGivesZero) {
  // An empty image has no last pixel to clamp to, so it needs its own answer.
  EXPECT_EQ(sample_bilinear(cv::Mat(0, 0, CV_32FC3), 1.0, 1.0), Eigen::Vector3d::Zero());
}

}  // namespace
}  // namespace velunor
