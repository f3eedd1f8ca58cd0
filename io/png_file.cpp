#include "io/png_file.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace velunor {
namespace {

// libpng reports an error by calling this, which must not return: the message is kept and
// control goes back to the setjmp of the function at work.
void on_error(png_structp png, png_const_charp message) {
  auto* kept = static_cast<std::string*>(png_get_error_ptr(png));
  if (kept != nullptr) *kept = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Reads `file`'s header into width and height and, unless `image` is null, decodes the
// pixels into it. Only plain C data lives in this frame, so that libpng's longjmp skips no
// destructor; `image` belongs to the caller.
bool decode(std::FILE* file, cv::Mat* image, png_uint_32& width, png_uint_32& height,
            std::string& message) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, on_error, on_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  if (image == nullptr) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (color & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  png_set_bgr(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 3 || width == 0 ||
      height == 0 || width > (1u << 20) || height > (1u << 20)) {
    message = "unsupported layout";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  try {
    image->create(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
  } catch (const cv::Exception&) {
    message = "out of memory";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, image->ptr(static_cast<int>(y)), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Encodes `image` (8-bit, 1, 3 or 4 channels) into `file`; plain C data only, as decode.
bool encode(std::FILE* file, const cv::Mat& image, std::string& message) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, on_error, on_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  const int channels = image.channels();
  const int color = channels == 1   ? PNG_COLOR_TYPE_GRAY
                    : channels == 3 ? PNG_COLOR_TYPE_RGB
                                    : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.cols),
               static_cast<png_uint_32>(image.rows), 8, color, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // One cheap filter and run-length deflate: photographs with drawings compress well enough,
  // several times faster than the adaptive filters.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_compression_strategy(png, Z_RLE);
  png_write_info(png, info);
  if (channels > 1) png_set_bgr(png);
  for (int y = 0; y < image.rows; ++y) png_write_row(png, image.ptr(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Reads `path`'s header and, unless `image` is null, its pixels, as read_png_bgr and
// read_png_size describe. False, with the reason in `error`, on any failure.
bool read_png(const std::string& path, cv::Mat* image, cv::Size& size, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  png_byte signature[8] = {};
  png_uint_32 width = 0, height = 0;
  std::string message;
  bool ok = false;
  if (std::fread(signature, 1, sizeof signature, file) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    error = "not a PNG file";
  } else {
    std::rewind(file);
    ok = decode(file, image, width, height, message);
    if (!ok) error = "damaged PNG file" + (message.empty() ? std::string() : " (" + message + ")");
  }
  std::fclose(file);
  if (ok && (width > (1u << 30) || height > (1u << 30))) {
    error = "damaged PNG file (size beyond any image)";
    ok = false;
  }
  if (ok) size = cv::Size(static_cast<int>(width), static_cast<int>(height));
  return ok;
}

}  // namespace

cv::Mat read_png_bgr(const std::string& path, std::string& error) {
  cv::Mat image;
  cv::Size size;
  if (!read_png(path, &image, size, error)) image.release();
  return image;
}

bool read_png_size(const std::string& path, cv::Size& size, std::string& error) {
  return read_png(path, nullptr, size, error);
}

bool write_png(const std::string& path, const cv::Mat& image, std::string& error) {
  if (image.empty() || image.depth() != CV_8U ||
      (image.channels() != 1 && image.channels() != 3 && image.channels() != 4)) {
    error = "only 8-bit images with 1, 3 or 4 channels are written as PNG";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  std::string message;
  bool ok = encode(file, image, message);
  if (!ok) error = message.empty() ? "cannot encode the image" : message;
  if (std::fclose(file) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  // No half-written file left behind; a device or pipe written to stays, of course.
  std::error_code ec;
  if (!ok && std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
  return ok;
}

}  // namespace velunor
