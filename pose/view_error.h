#pragma once
// The photometric view error alone, without the Jacobian.

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "camera/intrinsics.h"

namespace velunor {

// Sum over the gathered vertices (points and colors 3 x k, mesh frame, colours blue-green-red)
// of |C - I(pi(pose * X))| with I the float image (CV_32FC3): bit for bit the error
// accumulate_normal_equations returns at the same pose, at a third of its sampling cost.
double view_error(const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors,
                  const cv::Mat& image, const Eigen::Matrix4d& pose, const Intrinsics& K);

}  // namespace velunor
