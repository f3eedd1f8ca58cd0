/*
 * Compresses a colour image to JPEG in memory and only then opens the file, so an image that fails
 * to encode leaves any existing file at that path as it was.
 */
#include "io/jpeg_writer.h"

#include <turbojpeg.h>

#include <cstdio>
#include <memory>

namespace velunor {

bool write_jpeg(const std::string& path, const cv::Mat& image, int quality, std::string& error) {
  if (image.type() != CV_8UC3 || image.empty()) {
    error = path + ": only 8-bit colour images are written as JPEG";
    return false;
  }
  const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  if (!handle) {
    error = path + ": cannot start the JPEG encoder";
    return false;
  }
  // The pitch of 0 passed below means rows without gaps, so an image with padded rows, such as a
  // crop, is first copied into packed form.
  const cv::Mat pixels = image.isContinuous() ? image : image.clone();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle.get(), pixels.data, pixels.cols, 0, pixels.rows, TJPF_BGR, &jpeg, &size,
                  TJSAMP_444, quality, TJFLAG_ACCURATEDCT) != 0) {
    error = path + ": " + tjGetErrorStr2(handle.get());
    tjFree(jpeg);
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file != nullptr && std::fwrite(jpeg, 1, size, file) == size;
  // Closing flushes buffered bytes, so a full disk may show only here; fclose stands first so that
  // it runs even after a short write.
  if (file != nullptr) ok = std::fclose(file) == 0 && ok;
  tjFree(jpeg);
  if (!ok) error = path + ": cannot be written";
  return ok;
}

}  // namespace velunor
