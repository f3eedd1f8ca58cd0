#include "io/image_set.h"

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

namespace velunor {
namespace {

std::string size_text(const cv::Mat& image) {
  return std::to_string(image.cols) + "x" + std::to_string(image.rows);
}

// Reads `path` as 8-bit blue-green-red. Empty on any failure.
cv::Mat read_color_image(const std::string& path) {
  std::error_code ec;
  // imread on something that is not a regular file is at best an empty result.
  if (!std::filesystem::is_regular_file(path, ec)) return cv::Mat();
  try {
    return cv::imread(path, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    return cv::Mat();
  }
}

}  // namespace

std::string view_image_name(const std::string& prefix, int i) {
  return prefix + std::to_string(i) + ".png";
}

void compute_gradient_images(const cv::Mat& image, cv::Mat& grad_x, cv::Mat& grad_y) {
  std::vector<cv::Mat> channels;
  cv::split(image, channels);
  std::vector<cv::Mat> channels_grad_x(channels.size()), channels_grad_y(channels.size());
  for (std::size_t c = 0; c < channels.size(); ++c) {
    cv::Sobel(channels[c], channels_grad_x[c], CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
    cv::Sobel(channels[c], channels_grad_y[c], CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REFLECT_101);
  }
  cv::merge(channels_grad_x, grad_x);
  cv::merge(channels_grad_y, grad_y);
}

bool load_image_set(int n_views, const std::string& prefix, std::vector<View>& views,
                    std::string& error) {
  if (n_views < 0) {
    error = "negative number of views: " + std::to_string(n_views);
    return false;
  }
  // Built aside so that a failure leaves `views` as they were.
  std::vector<View> loaded(n_views);
  for (int i = 0; i < n_views; ++i) {
    View& view = loaded[i];
    view.image_name = view_image_name(prefix, i);
    cv::Mat img = read_color_image(view.image_name);
    if (img.empty()) {
      error = view.image_name + ": cannot read image (missing or not an image)";
      return false;
    }
    if (i > 0 && img.size() != loaded[0].image_rgb.size()) {
      error = view.image_name + ": size " + size_text(img) + " differs from " +
              size_text(loaded[0].image_rgb) + " of " + loaded[0].image_name;
      return false;
    }
    img.convertTo(view.image, CV_32FC3, 0.00392156862745098, 0);
    view.image_rgb = img;
  }
  for (View& view : loaded) compute_gradient_images(view.image, view.grad_x, view.grad_y);
  views = std::move(loaded);
  return true;
}

}  // namespace velunor
