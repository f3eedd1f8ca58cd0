// SIFT features and their matches on a textured image and a shifted copy of it: the matches
// follow the shift, the mask limits where features are found, the run repeats exactly.
#include "tracks/image_features.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace velunor::test {
namespace {

// Blurred noise: blobs at several scales, blue-green-red floats in 0..1.
cv::Mat textured_image(int width, int height, int seed) {
  cv::RNG rng(seed);
  cv::Mat sum = cv::Mat::zeros(height, width, CV_32FC3);
  for (double sigma : {1.5, 4.0, 9.0}) {
    cv::Mat noise(height, width, CV_32FC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(noise, noise, cv::Size(), sigma);
    cv::normalize(noise, noise, 0.0, 1.0, cv::NORM_MINMAX);
    sum += noise;
  }
  cv::normalize(sum, sum, 0.0, 1.0, cv::NORM_MINMAX);
  return sum;
}

cv::Mat shifted(const cv::Mat& image, double du, double dv) {
  const cv::Mat M = (cv::Mat_<double>(2, 3) << 1, 0, du, 0, 1, dv);
  cv::Mat out;
  cv::warpAffine(image, out, M, image.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT_101);
  return out;
}

TEST(ImageFeatures, MatchesFollowAShift) {
  const cv::Mat a = textured_image(320, 240, 1);
  const Eigen::Vector2d shift(7.25, -4.5);
  const cv::Mat b = shifted(a, shift(0), shift(1));
  const ImageFeatures fa = detect_features(a, cv::Mat(), 800);
  const ImageFeatures fb = detect_features(b, cv::Mat(), 800);
  EXPECT_GT(fa.size(), 100);
  EXPECT_LE(fa.size(), 800 + 50);  // SIFT keeps ties at the cut
  EXPECT_EQ(fa.descriptors.rows, fa.size());
  const std::vector<std::pair<int, int>> m = match_features(fa, fb, 0.8);
  ASSERT_GT(m.size(), 50u);
  int agree = 0;
  for (const auto& [i, j] : m)
    agree += (fb.pixels.col(j) - fa.pixels.col(i) - shift).norm() < 1.0;
  EXPECT_GT(agree, 0.9 * m.size());
  // A stricter ratio keeps a subset.
  const std::vector<std::pair<int, int>> strict = match_features(fa, fb, 0.5);
  EXPECT_LE(strict.size(), m.size());
  for (const auto& s : strict) EXPECT_NE(std::find(m.begin(), m.end(), s), m.end());
  // The same images give the same features and matches.
  EXPECT_EQ(detect_features(a, cv::Mat(), 800).pixels, fa.pixels);
  EXPECT_EQ(match_features(fa, fb, 0.8), m);
}

TEST(ImageFeatures, MaskAndEightBitInput) {
  const cv::Mat a = textured_image(320, 240, 2);
  cv::Mat mask = cv::Mat::zeros(a.size(), CV_8U);
  mask(cv::Rect(0, 0, 120, 240)).setTo(255);
  const ImageFeatures left = detect_features(a, mask, 500);
  EXPECT_GT(left.size(), 20);
  for (int k = 0; k < left.size(); ++k) EXPECT_LT(left.pixels(0, k), 120.0);
  cv::Mat a8;
  a.convertTo(a8, CV_8U, 255.0);
  EXPECT_EQ(detect_features(a8, mask, 500).pixels, left.pixels);
  // A flat image has nothing to find, and nothing matches nothing.
  const ImageFeatures flat = detect_features(cv::Mat(240, 320, CV_32FC3, cv::Scalar::all(0.5)),
                                             cv::Mat(), 500);
  EXPECT_EQ(flat.size(), 0);
  EXPECT_TRUE(match_features(flat, left, 0.8).empty());
  EXPECT_TRUE(match_features(left, flat, 0.8).empty());
}

}  // namespace
}  // namespace velunor::test
