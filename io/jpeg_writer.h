#pragma once
// Photographs written as JPEG, for tools that expect a photograph under its own name.

#include <opencv2/core.hpp>
#include <string>

namespace velunor {

// Writes an 8-bit blue-green-red image (CV_8UC3) as a baseline JPEG of `quality` (1..100)
// through libjpeg-turbo. False, with the reason in `error`, on any failure.
bool write_jpeg(const std::string& path, const cv::Mat& image, int quality, std::string& error);

}  // namespace velunor
