#pragma once
// PNG files through libpng: the program's only image format, without the weight of a codec
// library that loads scores of other formats' libraries at every start.

#include <opencv2/core.hpp>
#include <string>

namespace velunor {

// Reads a PNG file as 8-bit blue-green-red (CV_8UC3): grey becomes three equal channels,
// alpha is dropped (not blended), 16-bit samples keep their high byte, palettes and low bit
// depths are expanded. An empty Mat, with the reason in `error`, when the file cannot be
// opened or is not a readable PNG.
cv::Mat read_png_bgr(const std::string& path, std::string& error);

// The size a PNG file declares in its header, read without decoding the pixels. False, with
// the reason in `error` (as read_png_bgr gives it), when the file cannot be opened or does
// not start as a PNG.
bool read_png_size(const std::string& path, cv::Size& size, std::string& error);

// Writes an 8-bit image (CV_8UC1 grey, CV_8UC3 blue-green-red or CV_8UC4 with alpha) as PNG,
// compressed for speed. False, with the reason in `error`, on any failure.
bool write_png(const std::string& path, const cv::Mat& image, std::string& error);

}  // namespace velunor
