#pragma once
// Local features of a photograph (SIFT, from OpenCV's features2d) and their descriptor
// matching between two photographs.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

namespace velunor {

struct ImageFeatures {
  Eigen::Matrix2Xd pixels;  // 2 x k, (u, v) pixel centres at integers, as OpenCV puts them
  cv::Mat descriptors;      // k x 128, CV_32F
  int size() const { return static_cast<int>(pixels.cols()); }
};

// The `max_features` strongest SIFT features of `image` (CV_32FC3 in 0..1 or CV_8UC3, blue-
// green-red), detected on its 8-bit grey version; only where `mask` (CV_8U, same size, may be
// empty) is non-zero.
ImageFeatures detect_features(const cv::Mat& image, const cv::Mat& mask, int max_features);

// Mutual nearest-neighbour matches (index in a, index in b) that pass the ratio test with
// `ratio` (see mutual_ratio_matches), by brute force on L2 distances: the same on every run.
std::vector<std::pair<int, int>> match_features(const ImageFeatures& a, const ImageFeatures& b,
                                                double ratio);

}  // namespace velunor
