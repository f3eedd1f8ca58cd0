#include "io/image_set.h"

#include <filesystem>
#include <string>

#include "image/gradient_image.h"
#include "io/large_buffers.h"
#include "io/photo_file.h"

namespace velunor {
namespace {

// False, with the reason in `reason`, when `path` is missing or not a regular file.
bool regular_file(const std::string& path, std::string& reason) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    reason = "missing";
    return false;
  }
  if (!std::filesystem::is_regular_file(path, ec)) {
    reason = "not a regular file";
    return false;
  }
  return true;
}

// Reads `path`, PNG or JPEG whatever its name, as 8-bit blue-green-red. Empty on any
// failure, with the reason in `reason`.
cv::Mat read_color_image(const std::string& path, std::string& reason) {
  if (!regular_file(path, reason)) return cv::Mat();
  return read_photo_bgr(path, reason);
}

// The size `path` declares, from its header alone.
bool read_header_size(const std::string& path, cv::Size& size, std::string& reason) {
  return regular_file(path, reason) && read_photo_size(path, size, reason);
}

std::string size_text(const cv::Size& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace

void make_view_images(View& view) {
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

std::string view_image_name(const std::string& prefix, int i) {
  return prefix + std::to_string(i) + ".png";
}

namespace {

// Reads the headers of views [first, end), each checked against `size` (that of `size_of`),
// or against the first of them when `size` is empty, which then becomes its size. False,
// with `error`, at the first view that is missing, unreadable, too large or of another size.
bool check_headers(int first, int end, const std::string& prefix, cv::Size& size,
                   std::string& size_of, std::string& error) {
  for (int i = first; i < end; ++i) {
    const std::string name = view_image_name(prefix, i);
    cv::Size declared;
    std::string reason;
    if (!read_header_size(name, declared, reason)) {
      error = name + ": cannot read image (" + reason + ")";
      return false;
    }
    if (static_cast<double>(declared.width) * declared.height > kMaxImagePixels) {
      error = name + ": declares " + size_text(declared) + " pixels, more than the " +
              std::to_string(kMaxImagePixels) + " a photograph may have";
      return false;
    }
    if (size.empty()) {
      size = declared;
      size_of = name;
    } else if (declared != size) {
      error = name + ": size " + size_text(declared) + " differs from " + size_text(size) +
              " of " + size_of;
      return false;
    }
  }
  return true;
}

// Reads views [first, end) into loaded[first..end), each checked against `size` (that of
// `size_of`), or against the first of them when `size` is empty. False, with `error`, at the
// first view that fails. Every header is read and checked, in view order, before any image
// is decoded, so that a file that declares another size or more pixels than a view may have
// costs nothing; the images are then decoded in parallel, and the first that fails is the
// one reported.
bool load_views(int first, int end, const std::string& prefix, cv::Size size,
                std::string size_of, std::vector<View>& loaded, std::string& error) {
  if (!check_headers(first, end, prefix, size, size_of, error)) return false;
  for (int i = first; i < end; ++i) loaded[i].image_name = view_image_name(prefix, i);
  std::vector<std::string> reasons(loaded.size());
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = first; i < end; ++i) {
    View& view = loaded[i];
    view.image_rgb = read_color_image(view.image_name, reasons[i]);
    if (!view.image_rgb.empty()) make_view_images(view);
  }
  for (int i = first; i < end; ++i) {
    const cv::Mat& img = loaded[i].image_rgb;
    if (img.empty()) {
      error = loaded[i].image_name + ": cannot read image (" + reasons[i] + ")";
      return false;
    }
    // A header that promised another size than the pixels hold.
    if (img.size() != size) {
      error = loaded[i].image_name + ": size " + size_text(img.size()) + " differs from " +
              size_text(size) + " of " + size_of;
      return false;
    }
  }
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

bool check_image_headers(int n_views, const std::string& prefix, cv::Size& size,
                         std::string& error) {
  size = cv::Size();
  std::string size_of;
  return check_headers(0, n_views, prefix, size, size_of, error);
}

bool read_image_size(const std::string& path, cv::Size& size, std::string& error) {
  std::string reason;
  if (!read_header_size(path, size, reason)) {
    error = path + ": cannot read image (" + reason + ")";
    return false;
  }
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
