/*
 * Looks up lens models in one table and does the point maths between pixels and normalized image
 * coordinates. Name, id and parameter-count queries all search that table, so a model's row
 * decides what is accepted for it. The geometric functions first turn a camera's parameter list
 * into a Lens, then hand the distortion or its inverse to the lens code. They check nothing
 * themselves: camera_problem has to return an empty string for a camera before they are called.
 */
#include "camera/camera_model.h"

#include <charconv>
#include <cmath>

#include "camera/lens.h"

namespace velunor {
namespace {

struct ModelInfo {
  CameraModel model;
  const char* name;
  int id;
  // COLMAP's parameter order; the focal lengths come first.
  std::vector<const char*> params;
};

const std::vector<ModelInfo>& models() {
  // Ids are not positions in the table: FULL_OPENCV has id 6 but sits at index 5, so lookups
  // compare the id field instead of indexing. The table is built on the first call and lives until
  // exit, which keeps returned references and name pointers valid.
  static const std::vector<ModelInfo> table = {
      {CameraModel::simple_pinhole, "SIMPLE_PINHOLE", 0, {"f", "cx", "cy"}},
      {CameraModel::pinhole, "PINHOLE", 1, {"fx", "fy", "cx", "cy"}},
      {CameraModel::simple_radial, "SIMPLE_RADIAL", 2, {"f", "cx", "cy", "k"}},
      {CameraModel::radial, "RADIAL", 3, {"f", "cx", "cy", "k1", "k2"}},
      {CameraModel::opencv, "OPENCV", 4, {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2"}},
      {CameraModel::full_opencv,
       "FULL_OPENCV",
       6,
       {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2", "k3", "k4", "k5", "k6"}},
  };
  return table;
}

const ModelInfo& info(CameraModel model) {
  for (const ModelInfo& m : models())
    if (m.model == model) return m;
  return models().front();  // unreachable for a valid enum value
}

// COLMAP's names of the ids of models this program does not read.
const char* other_model_name(int id) {
  switch (id) {
    case 5: return "OPENCV_FISHEYE";
    case 7: return "FOV";
    case 8: return "SIMPLE_RADIAL_FISHEYE";
    case 9: return "RADIAL_FISHEYE";
    case 10: return "THIN_PRISM_FISHEYE";
    default: return "";
  }
}

// Gives the shortest text that reads back as the same double, at most 24 characters, so the buffer
// suffices. to_chars writes no terminating zero, hence the construction from a pointer range.
std::string number_text(double value) {
  char text[32];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

}  // namespace

const char* camera_model_name(CameraModel model) { return info(model).name; }

bool camera_model_from_name(const std::string& name, CameraModel& model) {
  for (const ModelInfo& m : models()) {
    if (name == m.name) {
      model = m.model;
      return true;
    }
  }
  return false;
}

// On failure `model` keeps its old value while `name` is still overwritten: id 5 gives false and
// "OPENCV_FISHEYE", id 6 gives true and "FULL_OPENCV".
bool camera_model_from_id(int id, CameraModel& model, std::string& name) {
  for (const ModelInfo& m : models()) {
    if (id == m.id) {
      model = m.model;
      name = m.name;
      return true;
    }
  }
  name = other_model_name(id);
  return false;
}

int camera_model_id(CameraModel model) { return info(model).id; }

int camera_model_param_count(CameraModel model) {
  return static_cast<int>(info(model).params.size());
}

std::string camera_problem(const Camera& camera) {
  const ModelInfo& m = info(camera.model);
  const std::string size = std::to_string(camera.width) + "x" + std::to_string(camera.height);
  if (camera.width <= 0 || camera.height <= 0) return "size " + size + " is not positive";
  // As the PNG reader's limit: undistortion walks the border and fills a map of every pixel.
  if (camera.width > kMaxCameraSide || camera.height > kMaxCameraSide)
    return "size " + size + " is beyond any photograph (at most " +
           std::to_string(kMaxCameraSide) + " pixels a side)";
  // Must come before the loop and lens_of, which rely on the count. A RADIAL camera with four
  // values stops here with "RADIAL takes 5 parameters, not 4".
  if (camera.params.size() != m.params.size())
    return std::string(m.name) + " takes " + std::to_string(m.params.size()) +
           " parameters, not " + std::to_string(camera.params.size());
  for (size_t i = 0; i < m.params.size(); ++i) {
    const std::string what =
        std::string("parameter ") + m.params[i] + " = " + number_text(camera.params[i]);
    if (!std::isfinite(camera.params[i])) return what + " is not a finite number";
    // Only the focal names f, fx and fy start with 'f', so a new table row must keep to that
    // naming.
    const bool focal = m.params[i][0] == 'f';
    if (focal && !(camera.params[i] > 0.0)) return what + " is not positive";
  }
  // Undistortion zooms in on the principal point until the whole image lies in the
  // photograph, which only a point inside the image allows.
  const Lens lens = lens_of(camera);
  // Both bounds are exclusive: at width 4000, cx = 2003 passes, while 0 and 4000 are refused.
  if (!(lens.cx > 0.0 && lens.cx < camera.width) || !(lens.cy > 0.0 && lens.cy < camera.height))
    return "principal point " + number_text(lens.cx) + ", " + number_text(lens.cy) +
           " lies outside the image";
  return "";
}

bool has_distortion(const Camera& camera) {
  const Lens lens = lens_of(camera);
  // The comparison is exact, so even a coefficient of 1e-12 counts as distortion.
  for (double k : lens.k)
    if (k != 0.0) return true;
  return false;
}

Eigen::Vector2d distort_normalized(const Camera& camera, const Eigen::Vector2d& undistorted) {
  return distort(lens_of(camera), undistorted);
}

Eigen::Vector2d undistort_normalized(const Camera& camera, const Eigen::Vector2d& distorted) {
  return undistort(lens_of(camera), distorted);
}

Eigen::Vector2d camera_to_pixel(const Camera& camera, const Eigen::Vector3d& point) {
  const Lens lens = lens_of(camera);
  // Distortion acts on the point after division by depth, before focal length and principal point
  // are applied; a depth of zero would give no finite pixel.
  const Eigen::Vector2d d = distort(lens, Eigen::Vector2d(point(0) / point(2), point(1) / point(2)));
  return {lens.fx * d(0) + lens.cx, lens.fy * d(1) + lens.cy};
}

Eigen::Vector2d pixel_to_normalized(const Camera& camera, const Eigen::Vector2d& pixel) {
  const Lens lens = lens_of(camera);
  // Undoes camera_to_pixel's steps in reverse: with cx = 2003 and fx = 3100, pixel x 5103 becomes
  // 1.0 before the distortion is removed.
  return undistort(lens, Eigen::Vector2d((pixel(0) - lens.cx) / lens.fx,
                                         (pixel(1) - lens.cy) / lens.fy));
}

}  // namespace velunor
