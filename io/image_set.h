#pragma once
// The view photographs, their float copies and their gradient images.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace velunor {

// View i's photograph is kImagePrefix + i + ".png".
inline constexpr const char* kImagePrefix = "./data/color";

struct ImageSet {
  std::vector<std::string> image_names;
  std::vector<cv::Mat> images_rgb;     // CV_8UC3, blue-green-red, as loaded; the overlay draws into it
  std::vector<cv::Mat> images;         // CV_32FC3, blue-green-red, 0..1
  std::vector<cv::Mat> grad_images_x;  // CV_32FC3, raw 3 x 3 Sobel d/dx of `images`, per channel
  std::vector<cv::Mat> grad_images_y;  // CV_32FC3, raw 3 x 3 Sobel d/dy of `images`, per channel
};

// prefix + i in decimal + ".png", e.g. "./data/color10.png".
std::string view_image_name(const std::string& prefix, int i);

// Per-channel 3 x 3 Sobel derivatives (reflect-101 border, scale 1) of a CV_32FC3 image,
// merged back into two CV_32FC3 images.
void compute_gradient_images(const cv::Mat& image, cv::Mat& grad_x, cv::Mat& grad_y);

// Loads views 0 .. n_views - 1 from prefix + i + ".png" and prepares all five lists.
// Grey, alpha and 16-bit files become 8-bit blue-green-red. Returns false, with `error`
// naming the file and `set` unchanged, when an image is missing or unreadable, or when its
// size differs from view 0's (any common size is fine).
bool load_image_set(int n_views, const std::string& prefix, ImageSet& set, std::string& error);

}  // namespace velunor
