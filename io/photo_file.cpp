/*
 * Reads a path's leading bytes, then hands the path to the PNG or JPEG reader they call for, which
 * does the actual reading. Pixels and size take the same route, so both settle on a format by the
 * same test. A failed test ends the call with its own reason, before either reader is called.
 */
#include "io/photo_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/jpeg_file.h"
#include "io/png_file.h"

namespace velunor {
namespace {

enum class Format { png, jpeg, other };

// The format `path`'s first bytes announce. False, with the reason, when it does not open or
// announces neither.
bool sniff(const std::string& path, Format& format, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  unsigned char magic[4] = {};
  const std::size_t got = std::fread(magic, 1, sizeof magic, file);
  // Closed before the bytes are compared, so neither return below leaves the file open.
  std::fclose(file);
  if (got >= 4 && std::memcmp(magic, "\x89PNG", 4) == 0) {
    format = Format::png;
  } else if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
    format = Format::jpeg;
  } else {
    error = "neither a PNG nor a JPEG file";
    return false;
  }
  return true;
}

}  // namespace

cv::Mat read_photo_bgr(const std::string& path, std::string& error) {
  Format format = Format::other;
  if (!sniff(path, format, error)) return cv::Mat();
  return format == Format::png ? read_png_bgr(path, error) : read_jpeg_bgr(path, error);
}

bool read_photo_size(const std::string& path, cv::Size& size, std::string& error) {
  Format format = Format::other;
  if (!sniff(path, format, error)) return false;
  return format == Format::png ? read_png_size(path, size, error)
                               : read_jpeg_size(path, size, error);
}

}  // namespace velunor
