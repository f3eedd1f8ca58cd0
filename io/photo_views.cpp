/*
 * Loads a range of photographs into views in three steps: the headers in the range are checked one
 * by one, the undistortion maps are made once per camera id, and then the photographs are decoded
 * in parallel. The parallel step only looks up the maps and writes to the slots of its own index,
 * so it takes no lock. Results gather in a local vector that replaces the caller's at the end,
 * after the last failure check.
 */
#include "io/photo_views.h"

#include <filesystem>
#include <map>

#include "io/image_set.h"
#include "io/photo_file.h"

namespace velunor {
namespace {

std::string size_text(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// False, with `error`, when photograph `path` cannot be the photograph of `camera`.
bool check_header(const std::string& path, const Camera& camera, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    error = path + ": cannot read image (missing)";
    return false;
  }
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = path + ": cannot read image (not a regular file)";
    return false;
  }
  cv::Size size;
  std::string reason;
  if (!read_photo_size(path, size, reason)) {
    error = path + ": cannot read image (" + reason + ")";
    return false;
  }
  // The product is taken in double because two int sides can overflow: 70000 x 70000 is 4.9e9,
  // past a 32-bit int.
  if (static_cast<double>(size.width) * size.height > kMaxImagePixels) {
    error = path + ": declares " + size_text(size.width, size.height) + " pixels, more than the " +
            std::to_string(kMaxImagePixels) + " a photograph may have";
    return false;
  }
  if (size.width != camera.width || size.height != camera.height) {
    error = path + ": size " + size_text(size.width, size.height) + " differs from " +
            size_text(camera.width, camera.height) + " of its camera " +
            std::to_string(camera.id);
    return false;
  }
  return true;
}

}  // namespace

bool load_photo_views(const std::vector<std::string>& paths, const std::vector<Camera>& cameras,
                      int first, int end, std::vector<View>& views, std::string& error) {
  const int n = static_cast<int>(paths.size());
  if (first < 0 || end < first || end > n || cameras.size() != paths.size()) {
    error = "views " + std::to_string(first) + ".." + std::to_string(end) + " are not among " +
            std::to_string(n);
    return false;
  }
  std::vector<View> loaded(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) loaded[i].image_name = paths[i];
  for (int i = first; i < end; ++i)
    if (!check_header(paths[i], cameras[i], error)) return false;

  // The photographs of one camera share its maps: made once, before the parallel decoding.
  std::map<int, UndistortMaps> maps;
  for (int i = first; i < end; ++i)
    if (has_distortion(cameras[i]) && maps.count(cameras[i].id) == 0)
      maps.emplace(cameras[i].id, undistort_maps(cameras[i]));

  // One slot per photograph, so a thread records its reason without touching another's. The
  // parallel loop cannot return early, so failures wait here.
  std::vector<std::string> reasons(static_cast<std::size_t>(n));
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = first; i < end; ++i) {
    View& view = loaded[i];
    cv::Mat photo = read_photo_bgr(paths[i], reasons[i]);
    // Leaves image_rgb empty, which the loop after this one takes as the mark of failure.
    if (photo.empty()) continue;
    if (photo.cols != cameras[i].width || photo.rows != cameras[i].height) {
      reasons[i] = "its pixels are " + size_text(photo.cols, photo.rows) +
                   ", not the size its header declares";
      continue;
    }
    const auto lens = maps.find(cameras[i].id);
    view.image_rgb = lens == maps.end() ? photo : undistort_photo(photo, lens->second);
    make_view_images(view);
  }
  // Runs in index order once the threads are done, so the lowest failing photograph is reported,
  // whichever failed first.
  for (int i = first; i < end; ++i) {
    if (loaded[i].image_rgb.empty()) {
      error = paths[i] + ": cannot read image (" + reasons[i] + ")";
      return false;
    }
  }
  views = std::move(loaded);
  return true;
}

}  // namespace velunor
