/*
 * Makes and reads the texel patch of one chart. A patch is resampled from the photograph, a raster
 * of the same size tells which texels belong to which triangle, and that raster serves as the mask
 * from which colours spread into the padding. All functions put texel centres at integers, so a
 * position computed for one holds for the others.
 */
#include "texture/chart_patch.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace velunor {

cv::Mat cut_patch(const cv::Mat& photo, const Eigen::Vector2d& origin, double scale, cv::Size size,
                  const Eigen::Vector3d& gains) {
  // Maps patch to photograph, the direction WARP_INVERSE_MAP expects: at scale 0.5 and origin 96,
  // texel 7 reads pixel 96 + 7 / 0.5 = 110.
  const cv::Matx23d patch_to_photo(1.0 / scale, 0, origin.x(), 0, 1.0 / scale, origin.y());
  cv::Mat patch;
  cv::warpAffine(photo, patch, patch_to_photo, size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_REPLICATE);
  patch.forEach<cv::Vec3f>([&gains](cv::Vec3f& c, const int*) {
    for (int k = 0; k < 3; ++k) c[k] = static_cast<float>(c[k] / gains(k));
  });
  return patch;
}

cv::Mat raster_triangles(cv::Size size, const std::vector<Eigen::Matrix<double, 3, 2>>& triangles) {
  cv::Mat ids(size, CV_32S, cv::Scalar(-1));
  constexpr int kShift = 8;  // sub-texel corners
  for (int t = 0; t < static_cast<int>(triangles.size()); ++t) {
    cv::Point corners[3];
    // Fixed point with 8 fractional bits: 2.5 becomes 640. Where triangles share a texel, the
    // later one overwrites the earlier.
    for (int k = 0; k < 3; ++k)
      corners[k] = cv::Point(static_cast<int>(std::lround(triangles[t](k, 0) * (1 << kShift))),
                             static_cast<int>(std::lround(triangles[t](k, 1) * (1 << kShift))));
    // Edges drawn too: a sliver thinner than a texel still owns the texels it crosses.
    cv::fillConvexPoly(ids, corners, 3, cv::Scalar(t), cv::LINE_8, kShift);
    cv::polylines(ids, std::vector<std::vector<cv::Point>>{{corners[0], corners[1], corners[2]}},
                  true, cv::Scalar(t), 1, cv::LINE_8, kShift);
  }
  return ids;
}

void fill_padding(cv::Mat& patch, const cv::Mat& mask, int rounds) {
  cv::Mat filled = mask != 0;
  // Taken before any ring is filled, so that padding colours do not weigh in the mean.
  cv::Scalar mean = cv::mean(patch, filled);
  for (int round = 0; round < rounds; ++round) {
    // New texels are marked in a copy, so they become sources only in the next round; otherwise
    // the scan order would drag colours right and down within one round.
    cv::Mat next = filled.clone();
    bool any = false;
    for (int r = 0; r < patch.rows; ++r)
      for (int c = 0; c < patch.cols; ++c) {
        if (filled.at<uchar>(r, c)) continue;
        cv::Vec3f sum(0, 0, 0);
        int n = 0;
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc) {
            const int rr = r + dr, cc = c + dc;
            if (rr < 0 || cc < 0 || rr >= patch.rows || cc >= patch.cols ||
                !filled.at<uchar>(rr, cc))
              continue;
            sum += patch.at<cv::Vec3f>(rr, cc);
            ++n;
          }
        if (n == 0) continue;
        patch.at<cv::Vec3f>(r, c) = sum / static_cast<float>(n);
        next.at<uchar>(r, c) = 255;
        any = true;
      }
    filled = next;
    if (!any) break;
  }
  patch.setTo(cv::Scalar(mean[0], mean[1], mean[2]), filled == 0);
}

Eigen::Vector3d sample_patch(const cv::Mat& patch, double x, double y) {
  x = std::clamp(x, 0.0, patch.cols - 1.0);
  y = std::clamp(y, 0.0, patch.rows - 1.0);
  // On the last column c1 equals c0 and a is 0, so the look-up stays inside the patch.
  const int c0 = std::min(static_cast<int>(x), patch.cols - 1);
  const int r0 = std::min(static_cast<int>(y), patch.rows - 1);
  const int c1 = std::min(c0 + 1, patch.cols - 1), r1 = std::min(r0 + 1, patch.rows - 1);
  const double a = x - c0, b = y - r0;
  Eigen::Vector3d out;
  for (int k = 0; k < 3; ++k)
    out(k) = (1 - a) * (1 - b) * patch.at<cv::Vec3f>(r0, c0)[k] +
             a * (1 - b) * patch.at<cv::Vec3f>(r0, c1)[k] +
             (1 - a) * b * patch.at<cv::Vec3f>(r1, c0)[k] + a * b * patch.at<cv::Vec3f>(r1, c1)[k];
  return out;
}

}  // namespace velunor
