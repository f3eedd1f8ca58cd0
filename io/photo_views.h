#pragma once
// The photographs of views that each have their own camera: read by content (PNG or JPEG),
// checked against their camera's size and undistorted into its pinhole.

#include <string>
#include <vector>

#include "camera/camera_model.h"
#include "io/view.h"

namespace velunor {

// `views` becomes paths.size() views, each with its image_name (its path), of which [first,
// end) hold images: photograph i decoded, undistorted into undistorted_intrinsics(cameras[i])
// when its lens distorts, and its float and gradient images made. Every header is read and
// checked (size equal to its camera's, at most kMaxImagePixels) before any photograph is
// decoded. False, with `error` naming the file and `views` unchanged, at the first view of the
// range that is missing, unreadable or of another size than its camera.
bool load_photo_views(const std::vector<std::string>& paths, const std::vector<Camera>& cameras,
                      int first, int end, std::vector<View>& views, std::string& error);

}  // namespace velunor
