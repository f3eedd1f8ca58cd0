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

namespace {

// Reads views [first, end) into loaded[first..end), each checked against `size` (that of
// `size_of`), or against the first of them when `size` is empty. False, with `error`, at the
// first view that fails.
bool load_views(int first, int end, const std::string& prefix, cv::Size size,
                std::string size_of, std::vector<View>& loaded, std::string& error) {
  for (int i = first; i < end; ++i) {
    View& view = loaded[i];
    view.image_name = view_image_name(prefix, i);
    cv::Mat img = read_color_image(view.image_name);
    if (img.empty()) {
      error = view.image_name + ": cannot read image (missing or not an image)";
      return false;
    }
    if (size.empty()) {
      size = img.size();
      size_of = view.image_name;
    } else if (img.size() != size) {
      error = view.image_name + ": size " + size_text(img) + " differs from " +
              std::to_string(size.width) + "x" + std::to_string(size.height) + " of " + size_of;
      return false;
    }
    img.convertTo(view.image, CV_32FC3, 0.00392156862745098, 0);
    view.image_rgb = img;
  }
  for (int i = first; i < end; ++i)
    compute_gradient_images(loaded[i].image, loaded[i].grad_x, loaded[i].grad_y);
  return true;
}

}  // namespace

bool load_image_set(int n_views, const std::string& prefix, std::vector<View>& views,
                    std::string& error) {
  if (n_views < 0) {
    error = "negative number of views: " + std::to_string(n_views);
    return false;
  }
  // Built aside so that a failure leaves `views` as they were.
  std::vector<View> loaded(n_views);
  if (!load_views(0, n_views, prefix, cv::Size(), "", loaded, error)) return false;
  views = std::move(loaded);
  return true;
}

bool read_image_size(const std::string& path, cv::Size& size, std::string& error) {
  const cv::Mat img = read_color_image(path);
  if (img.empty()) {
    error = path + ": cannot read image (missing or not an image)";
    return false;
  }
  size = img.size();
  return true;
}

bool load_image_range(int n_views, int first, int end, const std::string& prefix,
                      const cv::Size& size, std::vector<View>& views, std::string& error) {
  if (n_views < 0 || first < 0 || end < first || end > n_views) {
    error = "views " + std::to_string(first) + ".." + std::to_string(end) + " are not among " +
            std::to_string(n_views);
    return false;
  }
  std::vector<View> loaded(n_views);
  for (int i = 0; i < n_views; ++i) loaded[i].image_name = view_image_name(prefix, i);
  if (!load_views(first, end, prefix, size, view_image_name(prefix, 0), loaded, error))
    return false;
  views = std::move(loaded);
  return true;
}

}  // namespace velunor
