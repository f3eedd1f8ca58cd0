#pragma once
// The depth range a view's depth render covers, and window depth back to camera distance.

namespace velunor {

// Near and far clipping planes of the depth render, in mesh units. Single precision: the
// renderer is set up with these floats, and the depth tests compare against their doubles.
struct DepthRange {
  float near_plane = 0.1f;
  float far_plane = 10.0f;
};

// How far a vertex may lie beyond the drawn surface and still count as on it, in the units
// of a scene inside the default range (camera/scene_frame.h scales it for others).
inline constexpr double kDepthTolerance = 0.006;

// Window depth d (0..1, as the depth buffer holds it) of a perspective render with planes
// z_near, z_far (mesh units) back to the camera distance (camera-frame Z, mesh units).
inline double linearize_depth(double d, double z_near, double z_far) {
  const double z = 2.0 * d - 1.0;
  return 2.0 * z_near * z_far / (z_far + z_near - z * (z_far - z_near));
}

}  // namespace velunor
