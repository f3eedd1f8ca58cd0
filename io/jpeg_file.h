#pragma once
// JPEG files through libjpeg-turbo's TurboJPEG interface.

#include <cstddef>
#include <opencv2/core.hpp>
#include <string>

namespace velunor {

// Decodes the JPEG held in data[0, size) as 8-bit blue-green-red (CV_8UC3); grey becomes three
// equal channels. An empty Mat, with the reason in `error`, when it does not decode cleanly:
// any warning of the decoder (a truncated file, corrupt data) counts as damage, so that no
// half-decoded photograph is taken for a whole one.
cv::Mat decode_jpeg_bgr(const unsigned char* data, std::size_t size, std::string& error);

// The size the JPEG's header declares, read without decoding the pixels. False, with the
// reason in `error`, when the header does not read.
bool decode_jpeg_size(const unsigned char* data, std::size_t size, cv::Size& image_size,
                      std::string& error);

// The same for a file. The reasons do not name the file (as read_png_bgr's).
cv::Mat read_jpeg_bgr(const std::string& path, std::string& error);
bool read_jpeg_size(const std::string& path, cv::Size& size, std::string& error);

}  // namespace velunor
