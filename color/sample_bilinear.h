#pragma once
// Sub-pixel bilinear sampling of a 3-channel float image.

#include <Eigen/Core>
#include <opencv2/core.hpp>

namespace velunor {

// The CV_32FC3 `image` at column u, row v (pixel centres at integers), channel order kept.
// Weights in single precision, the four terms added in the order (iu,iv), (iu+1,iv),
// (iu,iv+1), (iu+1,iv+1). The permitted range is 0 <= u, v with trunc(u) + 1 <= cols - 1
// and trunc(v) + 1 <= rows - 1; a position outside it (or not finite) is clamped into the
// image, so the sampler never reads outside it.
Eigen::Vector3d sample_bilinear(const cv::Mat& image, double u, double v);

}  // namespace velunor
