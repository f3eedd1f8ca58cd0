#pragma once
// The viewer's orbit camera: framing, orbit, pan and zoom. Plain maths, no GL.

#include <Eigen/Core>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace velunor {

struct ViewCamera {
  glm::vec3 centre{0.0f};                   // orbit centre, mesh frame
  float radius = 1.0f;                      // bounding radius about the centre, mesh units
  float distance = 3.0f;                    // eye to orbit centre along the view axis, mesh units
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // mesh frame to camera frame orientation
  glm::vec2 pan{0.0f};                      // shift of the centre in the image plane, mesh units
  float fov = glm::radians(45.0f);          // field of view across the narrower side, radians
};

// Default view of V (n x 3, mesh frame): looks down -Z at the bounding-box centre from far
// enough that the bounding sphere fits in the view at any aspect ratio. An empty V gives a
// unit sphere at the origin.
ViewCamera default_view_camera(const Eigen::MatrixXd& V);

// Mesh frame to camera frame (OpenGL convention: x right, y up, looking down -z).
glm::mat4 view_matrix(const ViewCamera& camera);

// Perspective projection for a width x height viewport (pixels); near and far planes hug the
// bounding sphere so that depth precision follows the zoom.
glm::mat4 projection_matrix(const ViewCamera& camera, int width, int height);

// Mesh units per pixel in the image plane through the orbit centre.
float units_per_pixel(const ViewCamera& camera, int width, int height);

// Turns the mesh about the orbit centre for a drag of (dx, dy) pixels (y down): a drag across
// the viewport's height turns it half a turn.
void orbit_view(ViewCamera& camera, double dx, double dy, int width, int height);

// Moves the mesh with the cursor for a drag of (dx, dy) pixels (y down).
void pan_view(ViewCamera& camera, double dx, double dy, int width, int height);

// Moves the eye towards the centre for positive wheel steps, away for negative ones; the
// distance stays within 0.01 to 100 bounding radii.
void zoom_view(ViewCamera& camera, double steps);

}  // namespace velunor
