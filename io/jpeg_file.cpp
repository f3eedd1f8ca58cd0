#include "io/jpeg_file.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace velunor {
namespace {

struct HandleDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Decompressor = std::unique_ptr<void, HandleDeleter>;

// The decoder's own message for its last failure.
std::string damaged(tjhandle handle) {
  return std::string("damaged JPEG file (") + tjGetErrorStr2(handle) + ")";
}

// Whether the decoder's last complaint leaves every pixel decoded: stray bytes before a
// marker, which some cameras and editors write, do. Any other warning (a file cut short, a
// damaged segment) leaves grey or repeated rows, and the photograph is refused.
bool harmless_warning(tjhandle handle) {
  if (tjGetErrorCode(handle) != TJERR_WARNING) return false;
  const std::string message = tjGetErrorStr2(handle);
  return message.find("extraneous bytes before marker") != std::string::npos;
}

bool header(tjhandle handle, const unsigned char* data, std::size_t size, cv::Size& image_size,
            std::string& error) {
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) {
    error = "not a JPEG file";
    return false;
  }
  if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &width, &height,
                          &subsampling, &colorspace) != 0 &&
      !harmless_warning(handle)) {
    error = damaged(handle);
    return false;
  }
  if (width <= 0 || height <= 0) {
    error = "damaged JPEG file (no size)";
    return false;
  }
  image_size = cv::Size(width, height);
  return true;
}

// Reads up to `limit` bytes of `path` (all of it for SIZE_MAX) into `bytes`; `whole` says
// whether the file ended within them.
bool read_bytes(const std::string& path, std::size_t limit, std::vector<unsigned char>& bytes,
                bool& whole, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  bytes.clear();
  whole = false;
  unsigned char chunk[1 << 16];
  while (bytes.size() < limit) {
    const std::size_t got = std::fread(chunk, 1, std::min(sizeof chunk, limit - bytes.size()), file);
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got == 0) {
      whole = std::feof(file) != 0;
      break;
    }
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    error = "read error";
    return false;
  }
  return true;
}

}  // namespace

cv::Mat decode_jpeg_bgr(const unsigned char* data, std::size_t size, std::string& error) {
  const Decompressor handle(tjInitDecompress());
  if (!handle) {
    error = "cannot start the JPEG decoder";
    return cv::Mat();
  }
  cv::Size image_size;
  if (!header(handle.get(), data, size, image_size, error)) return cv::Mat();
  cv::Mat image;
  try {
    image.create(image_size, CV_8UC3);
  } catch (const cv::Exception&) {
    error = "out of memory";
    return cv::Mat();
  }
  // Progressive files of absurdly many scans are refused rather than decoded for minutes.
  const int flags = TJFLAG_LIMITSCANS;
  if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(size), image.data,
                    image_size.width, static_cast<int>(image.step), image_size.height, TJPF_BGR,
                    flags) != 0 &&
      !harmless_warning(handle.get())) {
    error = damaged(handle.get());
    return cv::Mat();
  }
  return image;
}

bool decode_jpeg_size(const unsigned char* data, std::size_t size, cv::Size& image_size,
                      std::string& error) {
  const Decompressor handle(tjInitDecompress());
  if (!handle) {
    error = "cannot start the JPEG decoder";
    return false;
  }
  return header(handle.get(), data, size, image_size, error);
}

cv::Mat read_jpeg_bgr(const std::string& path, std::string& error) {
  std::vector<unsigned char> bytes;
  bool whole = false;
  if (!read_bytes(path, SIZE_MAX, bytes, whole, error)) return cv::Mat();
  return decode_jpeg_bgr(bytes.data(), bytes.size(), error);
}

bool read_jpeg_size(const std::string& path, cv::Size& size, std::string& error) {
  // The frame header follows the metadata segments, which are usually a few kilobytes and at
  // most some hundreds: read more of the file only while the header is not within.
  std::vector<unsigned char> bytes;
  for (std::size_t limit = 1 << 16;; limit *= 4) {
    bool whole = false;
    if (!read_bytes(path, limit, bytes, whole, error)) return false;
    std::string reason;
    if (decode_jpeg_size(bytes.data(), bytes.size(), size, reason)) return true;
    if (whole || bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
      error = reason;
      return false;
    }
  }
}

}  // namespace velunor
