#pragma once
// Loading the views' photographs with their float copies and gradient images.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "io/view.h"

namespace velunor {

// View i's photograph is kImagePrefix + i + ".png", a PNG or JPEG file whatever its name.
inline constexpr const char* kImagePrefix = "./data/color";

// The most pixels a photograph may have (16384 x 16384): its float copies take 36 bytes a
// pixel, and a file that declares more is a mistake or a decompression bomb.
inline constexpr long long kMaxImagePixels = 1LL << 28;

// Makes view.image (0..1 floats) and its gradient images from view.image_rgb (8-bit BGR).
void make_view_images(View& view);

// prefix + i in decimal + ".png", e.g. "./data/color10.png".
std::string view_image_name(const std::string& prefix, int i);

// Loads views 0 .. n_views - 1 from prefix + i + ".png" into `views` (one View each, every
// image of it filled). Grey, alpha and 16-bit files become 8-bit blue-green-red. Returns false,
// with `error` naming the file and `views` unchanged, when an image is missing or unreadable,
// or when its size differs from view 0's (any common size is fine).
bool load_image_set(int n_views, const std::string& prefix, std::vector<View>& views,
                    std::string& error);

// The size the image at `path` declares in its header, without decoding it. False, with
// `error` naming the file, when it is missing or unreadable.
bool read_image_size(const std::string& path, cv::Size& size, std::string& error);

// Reads the headers of views 0 .. n_views - 1 (prefix + i + ".png") without decoding them:
// `size` becomes view 0's size. False, with `error` naming the file, at the first view that
// is missing, unreadable, declares too many pixels or differs in size from view 0, as
// load_image_set would find it.
bool check_image_headers(int n_views, const std::string& prefix, cv::Size& size,
                         std::string& error);

// One process's share of a run's views: `views` becomes n_views views, each with its
// image_name, of which only [first, end) hold images, read as load_image_set reads them and
// each checked against `size`, the size of view 0 (the message names view 0's file). Returns
// false, with `error` naming the file and `views` unchanged, at the first view of the range
// that is missing, unreadable or of another size.
bool load_image_range(int n_views, int first, int end, const std::string& prefix,
                      const cv::Size& size, std::vector<View>& views, std::string& error);

}  // namespace velunor
