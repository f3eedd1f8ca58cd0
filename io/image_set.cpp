#include "io/image_set.h"

#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <string>

#include "io/large_buffers.h"
#include "io/png_file.h"

namespace velunor {
namespace {

std::string size_text(const cv::Mat& image) {
  return std::to_string(image.cols) + "x" + std::to_string(image.rows);
}

// Reads `path` as 8-bit blue-green-red. Empty on any failure, with the reason in `reason`.
cv::Mat read_color_image(const std::string& path, std::string& reason) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    reason = "missing";
    return cv::Mat();
  }
  if (!std::filesystem::is_regular_file(path, ec)) {
    reason = "not a regular file";
    return cv::Mat();
  }
  return read_png_bgr(path, reason);
}

}  // namespace

std::string view_image_name(const std::string& prefix, int i) {
  return prefix + std::to_string(i) + ".png";
}

void compute_gradient_images(const cv::Mat& image, cv::Mat& grad_x, cv::Mat& grad_y) {
  // Sobel filters each channel on its own, so no split into planes and merge back is needed.
  // Against per-plane filtering only the columns of a row's vector tail may differ, by an ulp.
  cv::Sobel(image, grad_x, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
  cv::Sobel(image, grad_y, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REFLECT_101);
}

bool load_image_set(int n_views, const std::string& prefix, std::vector<View>& views,
                    std::string& error) {
  if (n_views < 0) {
    error = "negative number of views: " + std::to_string(n_views);
    return false;
  }
  // Built aside so that a failure leaves `views` as they were. Views are decoded in parallel;
  // their checks run after, in view order, so the first bad file is the one reported.
  std::vector<View> loaded(n_views);
  std::vector<std::string> reasons(n_views);
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n_views; ++i) {
    View& view = loaded[i];
    view.image_name = view_image_name(prefix, i);
    view.image_rgb = read_color_image(view.image_name, reasons[i]);
    if (view.image_rgb.empty()) continue;
    // The float images live as long as the run: in huge pages they fault 2 MiB at a time.
    // (One block for all three would take more huge pages, but as parts of one Mat their
    // filters would read the neighbouring image at the borders.)
    for (cv::Mat* m : {&view.image, &view.grad_x, &view.grad_y}) {
      m->allocator = large_buffer_allocator();
      m->create(view.image_rgb.size(), CV_32FC3);
    }
    view.image_rgb.convertTo(view.image, CV_32FC3, 0.00392156862745098, 0);
    compute_gradient_images(view.image, view.grad_x, view.grad_y);
  }
  for (int i = 0; i < n_views; ++i) {
    const cv::Mat& img = loaded[i].image_rgb;
    if (img.empty()) {
      error = loaded[i].image_name + ": cannot read image (" + reasons[i] + ")";
      return false;
    }
    if (i > 0 && img.size() != loaded[0].image_rgb.size()) {
      error = loaded[i].image_name + ": size " + size_text(img) + " differs from " +
              size_text(loaded[0].image_rgb) + " of " + loaded[0].image_name;
      return false;
    }
  }
  views = std::move(loaded);
  return true;
}

}  // namespace velunor
