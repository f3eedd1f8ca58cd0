/*
 * Turns an image into SIFT keypoints with one descriptor row each, and pairs two such sets by
 * descriptor distance. Column k of the pixels and row k of the descriptors describe the same
 * keypoint, so the index pairs that matching returns serve both. Matching searches for neighbours
 * once in each direction and leaves the choice to mutual_ratio_matches.
 */
#include "tracks/image_features.h"

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "tracks/match_filter.h"

namespace velunor {
namespace {

std::vector<TwoNearest> two_nearest(const cv::Mat& query, const cv::Mat& train) {
  // One entry per query row, even when train is empty; an entry without a neighbour keeps index
  // -1.
  std::vector<TwoNearest> out(static_cast<std::size_t>(query.rows));
  if (query.empty() || train.empty()) return out;
  cv::BFMatcher matcher(cv::NORM_L2);
  std::vector<std::vector<cv::DMatch>> knn;
  matcher.knnMatch(query, train, knn, 2);
  for (const std::vector<cv::DMatch>& m : knn) {
    if (m.empty()) continue;
    TwoNearest& n = out[static_cast<std::size_t>(m[0].queryIdx)];
    n.first = m[0].trainIdx;
    n.first_distance = m[0].distance;
    if (m.size() > 1) {
      n.second = m[1].trainIdx;
      n.second_distance = m[1].distance;
    }
  }
  return out;
}

}  // namespace

ImageFeatures detect_features(const cv::Mat& image, const cv::Mat& mask, int max_features) {
  cv::Mat grey;
  if (image.depth() == CV_8U) {
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  } else {
    cv::Mat bgr8;
    // Images that are not 8-bit hold 0..1, so 0.5 becomes 128 here.
    image.convertTo(bgr8, CV_8U, 255.0);
    cv::cvtColor(bgr8, grey, cv::COLOR_BGR2GRAY);
  }
  cv::Ptr<cv::SIFT> sift = cv::SIFT::create(max_features);
  std::vector<cv::KeyPoint> keypoints;
  ImageFeatures f;
  sift->detectAndCompute(grey, mask, keypoints, f.descriptors);
  f.pixels.resize(2, static_cast<Eigen::Index>(keypoints.size()));
  for (std::size_t k = 0; k < keypoints.size(); ++k)
    f.pixels.col(static_cast<Eigen::Index>(k)) << keypoints[k].pt.x, keypoints[k].pt.y;
  return f;
}

std::vector<std::pair<int, int>> match_features(const ImageFeatures& a, const ImageFeatures& b,
                                                double ratio) {
  return mutual_ratio_matches(two_nearest(a.descriptors, b.descriptors),
                              two_nearest(b.descriptors, a.descriptors), ratio);
}

}  // namespace velunor
