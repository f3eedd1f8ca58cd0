#pragma once
// Screenshots of X windows for window tests. Kept apart: X11's macros clash with Eigen.

#include <opencv2/core.hpp>

namespace velunor::test {

// The current content of X window `window` as CV_8UC3 blue-green-red; empty on failure or
// while the window is not viewable.
cv::Mat capture_window(unsigned long window);

}  // namespace velunor::test
