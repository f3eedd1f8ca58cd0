#include "io/colmap_builder.h"

#include <Eigen/Geometry>
#include <algorithm>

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
  if (!usable_id(camera_id) || camera_index_.count(static_cast<int>(camera_id)) == 0)
    return what + ": camera " + std::to_string(camera_id) + " is not among the cameras";
  if (!image_ids_.insert(static_cast<int>(id)).second) return what + ": the id is repeated";

  ColmapImage image;
  image.id = static_cast<int>(id);
  image.camera_id = static_cast<int>(camera_id);
  image.name = name;
  const Eigen::Vector4d unit = (q / largest).normalized();
  image.cam_from_world.topLeftCorner<3, 3>() =
      Eigen::Quaterniond(unit(0), unit(1), unit(2), unit(3)).toRotationMatrix();
  image.cam_from_world.topRightCorner<3, 1>() = t;
  model_.images.push_back(std::move(image));
  return "";
}

ColmapModel ColmapModelBuilder::finish(bool binary) {
  std::sort(model_.images.begin(), model_.images.end(),
            [](const ColmapImage& a, const ColmapImage& b) { return a.id < b.id; });
  model_.binary = binary;
  return std::move(model_);
}

}  // namespace velunor
