#pragma once
// Photographs in PNG or JPEG, told apart by their first bytes, not their names.

#include <opencv2/core.hpp>
#include <string>

namespace velunor {

// Reads a PNG (read_png_bgr) or JPEG (read_jpeg_bgr) file as 8-bit blue-green-red CV_8UC3;
// grey becomes three equal channels. An empty Mat, with the reason in `error` (without the
// path, as read_png_bgr: the caller names the file), when it cannot be opened, is neither
// format, or does not decode.
cv::Mat read_photo_bgr(const std::string& path, std::string& error);

// The size the file's header declares, read without decoding the pixels. False, with the
// reason in `error`, as read_photo_bgr.
bool read_photo_size(const std::string& path, cv::Size& size, std::string& error);

}  // namespace velunor
