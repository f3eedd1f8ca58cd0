// libFuzzer target: the JPEG decoder on bytes in memory. The header is read first, as the
// photographs' loader does, and only an image of at most 4 megapixels is decoded (the loader
// refuses large ones before decoding too).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "io/jpeg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cv::Size declared;
  std::string error;
  if (!velunor::decode_jpeg_size(data, size, declared, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (declared.width <= 0 || declared.height <= 0) std::abort();
  if (static_cast<long long>(declared.width) * declared.height > (1 << 22)) return 0;
  const cv::Mat image = velunor::decode_jpeg_bgr(data, size, error);
  if (image.empty()) {
    if (error.empty()) std::abort();
    return 0;
  }
  // A decoded image is whole: the declared size, three channels.
  if (image.size() != declared || image.type() != CV_8UC3) std::abort();
  return 0;
}
