/*
 * Checks the records of a COLMAP model one at a time and gathers them into one ColmapModel; an
 * empty string means the record was accepted, any other text is the problem. Cameras must come
 * before the images that use them, an image's 2D points right after that image, and all images
 * before the 3D points, because each record is checked against what is already stored. The index
 * maps hold positions in the model's vectors, so nothing is reordered until finish sorts and hands
 * the model over.
 */
#include "io/colmap_builder.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cassert>

namespace velunor {

std::string readable_models() {
  std::string names;
  for (CameraModel m : {CameraModel::simple_pinhole, CameraModel::pinhole,
                        CameraModel::simple_radial, CameraModel::radial, CameraModel::opencv,
                        CameraModel::full_opencv})
    names += std::string(names.empty() ? "" : ", ") + camera_model_name(m);
  return names;
}

std::string ColmapModelBuilder::add_camera(const Camera& camera) {
  const std::string what = "camera " + std::to_string(camera.id);
  const std::string problem = camera_problem(camera);
  if (!problem.empty()) return what + ": " + problem;
  // The size before push_back is the position this camera is about to take; emplace leaves an
  // existing entry alone and reports the duplicate.
  if (!camera_index_.emplace(camera.id, model_.cameras.size()).second)
    return what + ": the id is repeated";
  model_.cameras.push_back(camera);
  return "";
}

std::string ColmapModelBuilder::add_image(long long id, const Eigen::Vector4d& q,
                                          const Eigen::Vector3d& t, long long camera_id,
                                          const std::string& name) {
  std::string what = "image " + std::to_string(id);
  if (!name.empty()) what += " (" + name + ")";
  if (!usable_id(id)) return what + ": the id is out of range";
  if (name.empty()) return what + ": has no name";
  if (!q.allFinite()) return what + ": the rotation quaternion is not finite";
  // Scaled to its largest coefficient first: a norm of tiny (subnormal) or huge coefficients
  // would underflow or overflow, and dividing by it would leave no unit quaternion.
  const double largest = q.cwiseAbs().maxCoeff();
  if (largest == 0.0) return what + ": the rotation quaternion is zero";
  if (!t.allFinite()) return what + ": the translation is not finite";
  // The range test runs first, so that only a usable id is narrowed to int for the lookup.
  if (!usable_id(camera_id) || camera_index_.count(static_cast<int>(camera_id)) == 0)
    return what + ": camera " + std::to_string(camera_id) + " is not among the cameras";
  // Registered after all other checks, so a rejected image leaves no index entry that points at
  // nothing.
  if (!image_index_.emplace(static_cast<int>(id), model_.images.size()).second)
    return what + ": the id is repeated";

  ColmapImage image;
  image.id = static_cast<int>(id);
  image.camera_id = static_cast<int>(camera_id);
  image.name = name;
  // For example (0, 0, 3, 4) becomes (0, 0, 0.75, 1), whose norm is 1.25, and then (0, 0, 0.6,
  // 0.8). The order is w, x, y, z, as Eigen's constructor takes it.
  const Eigen::Vector4d unit = (q / largest).normalized();
  image.cam_from_world.topLeftCorner<3, 3>() =
      Eigen::Quaterniond(unit(0), unit(1), unit(2), unit(3)).toRotationMatrix();
  image.cam_from_world.topRightCorner<3, 1>() = t;
  model_.images.push_back(std::move(image));
  return "";
}

// Goes to the image added last, so it must follow that image's successful add_image.
std::string ColmapModelBuilder::add_points2D(std::vector<ColmapPoint2D> points) {
  assert(!model_.images.empty());
  ColmapImage& image = model_.images.back();
  for (std::size_t k = 0; k < points.size(); ++k)
    if (!points[k].xy.allFinite())
      return "image " + std::to_string(image.id) + " (" + image.name + "): 2D point " +
             std::to_string(k) + " is not finite";
  image.points2D = std::move(points);
  return "";
}

std::string ColmapModelBuilder::add_point(ColmapPoint3D point) {
  const std::string what = "point " + std::to_string(point.id);
  if (point.id < 0) return what + ": the id is out of range";
  if (!point.xyz.allFinite()) return what + ": the position is not finite";
  if ((point.rgb.array() < 0).any() || (point.rgb.array() > 255).any())
    return what + ": the colour is not three values from 0 to 255";
  // COLMAP writes tracks and 2D points that agree; one that leads nowhere is damage.
  for (const ColmapTrackElement& e : point.track) {
    const auto image = image_index_.find(e.image_id);
    if (image == image_index_.end())
      return what + ": the track names image " + std::to_string(e.image_id) +
             ", which is not among the images";
    // With 5 points the indices 0 to 4 pass; an image that was given no 2D points has n = 0 and
    // refuses every track element.
    const std::size_t n = model_.images[image->second].points2D.size();
    if (e.point2D_idx < 0 || static_cast<std::size_t>(e.point2D_idx) >= n)
      return what + ": the track names 2D point " + std::to_string(e.point2D_idx) + " of image " +
             std::to_string(e.image_id) + ", which has " + std::to_string(n);
  }
  if (!point_ids_.insert(point.id).second) return what + ": the id is repeated";
  model_.points.push_back(std::move(point));
  return "";
}

// Call it once, at the end: sorting makes the positions in image_index_ stale, and the model is
// moved out of the builder.
ColmapModel ColmapModelBuilder::finish(bool binary) {
  std::sort(model_.images.begin(), model_.images.end(),
            [](const ColmapImage& a, const ColmapImage& b) { return a.id < b.id; });
  std::sort(model_.points.begin(), model_.points.end(),
            [](const ColmapPoint3D& a, const ColmapPoint3D& b) { return a.id < b.id; });
  model_.binary = binary;
  return std::move(model_);
}

}  // namespace velunor
