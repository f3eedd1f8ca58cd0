#pragma once
// A chart's texels: cut from its photograph, rasterised faces, padding filled outward.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <vector>

namespace velunor {

// The patch of texels whose centre (c, r) shows photograph position
// origin + (c, r) / scale (pixels, centres at integers), bilinear, divided per channel by
// `gains`. photo: CV_32FC3; the result CV_32FC3 of `size`.
cv::Mat cut_patch(const cv::Mat& photo, const Eigen::Vector2d& origin, double scale, cv::Size size,
                  const Eigen::Vector3d& gains);

// Per texel of `size` the index into `triangles` (each three texel positions, centres at
// integers) of a triangle covering it, else -1 (CV_32S). A texel that a triangle only touches
// counts, so that bilinear look-ups along a chart's border read chart texels.
cv::Mat raster_triangles(cv::Size size, const std::vector<Eigen::Matrix<double, 3, 2>>& triangles);

// Overwrites every texel of `patch` (CV_32FC3) outside `mask` (CV_8U, non-zero: the chart's
// own texels) with the mean of its already filled 8-neighbours, ring by ring for `rounds`
// rings, so that filtering across the chart's border reads the chart's colours; texels still
// unfilled after that take the mean of the chart's texels.
void fill_padding(cv::Mat& patch, const cv::Mat& mask, int rounds);

// Bilinear colour of `patch` (CV_32FC3) at texel position (x, y), centres at integers,
// clamped to the patch.
Eigen::Vector3d sample_patch(const cv::Mat& patch, double x, double y);

}  // namespace velunor
