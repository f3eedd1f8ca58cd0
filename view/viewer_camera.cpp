#include "view/viewer_camera.h"

#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>

namespace velunor {

namespace {

// Vertical field of view: the camera's fov across the narrower side of the viewport.
float vertical_fov(const ViewCamera& camera, int width, int height) {
  if (width <= 0 || height <= 0 || width >= height) return camera.fov;
  const float aspect = float(width) / float(height);
  return 2.0f * std::atan(std::tan(camera.fov / 2.0f) / aspect);
}

}  // namespace

ViewCamera default_view_camera(const Eigen::MatrixXd& V) {
  ViewCamera camera;
  if (V.rows() > 0 && V.cols() == 3) {
    const Eigen::RowVector3d low = V.colwise().minCoeff();
    const Eigen::RowVector3d high = V.colwise().maxCoeff();
    const Eigen::RowVector3d centre = (low + high) / 2.0;
    const double radius = (V.rowwise() - centre).rowwise().norm().maxCoeff();
    if (centre.allFinite()) camera.centre = glm::vec3(centre.x(), centre.y(), centre.z());
    // A single point still needs a sphere to frame.
    camera.radius = std::isfinite(radius) && radius > 0 ? float(radius) : 1.0f;
  }
  // A little margin around the sphere that just fits.
  camera.distance = 1.05f * camera.radius / std::sin(camera.fov / 2.0f);
  return camera;
}

glm::mat4 view_matrix(const ViewCamera& camera) {
  const glm::mat4 shift =
      glm::translate(glm::mat4(1.0f), glm::vec3(camera.pan.x, camera.pan.y, -camera.distance));
  return shift * glm::mat4_cast(camera.rotation) * glm::translate(glm::mat4(1.0f), -camera.centre);
}

glm::mat4 projection_matrix(const ViewCamera& camera, int width, int height) {
  const float aspect = width > 0 && height > 0 ? float(width) / float(height) : 1.0f;
  // Panning stays in the image plane, so the mesh lies within distance +- radius in depth.
  const float z_far = 1.01f * (camera.distance + camera.radius);
  const float z_near = std::max(camera.distance - 1.01f * camera.radius, 1e-3f * z_far);
  return glm::perspective(vertical_fov(camera, width, height), aspect, z_near, z_far);
}

float units_per_pixel(const ViewCamera& camera, int width, int height) {
  const float tan_half = std::tan(vertical_fov(camera, width, height) / 2.0f);
  return 2.0f * camera.distance * tan_half / float(std::max(height, 1));
}

void orbit_view(ViewCamera& camera, double dx, double dy, int /*width*/, int height) {
  const double length = std::hypot(dx, dy);
  if (length == 0 || !std::isfinite(length)) return;
  const double angle = M_PI * length / std::max(height, 1);
  // Rotating about camera (dy, dx, 0) carries the near side of the mesh along the drag.
  const glm::vec3 axis(float(dy / length), float(dx / length), 0.0f);
  camera.rotation = glm::normalize(glm::angleAxis(float(angle), axis) * camera.rotation);
}

void pan_view(ViewCamera& camera, double dx, double dy, int width, int height) {
  const float scale = units_per_pixel(camera, width, height);
  camera.pan += glm::vec2(float(dx) * scale, -float(dy) * scale);
}

void zoom_view(ViewCamera& camera, double steps) {
  if (!std::isfinite(steps)) return;
  const float distance = camera.distance * float(std::pow(0.9, steps));
  camera.distance = std::clamp(distance, 0.01f * camera.radius, 100.0f * camera.radius);
}

}  // namespace velunor
