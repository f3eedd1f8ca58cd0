#pragma once
// The lens cameras of COLMAP-format synthetic scenes: a fixed table of models, sizes and
// distortions, and how far away an object must be to fit into each.

#include <vector>

#include "camera/camera_model.h"
#include "camera/intrinsics.h"

namespace velunor {

// How many different cameras a scene can have.
inline constexpr int kMaxSceneCameras = 6;

// Cameras 1 .. `count` (ids from 1) for photographs of base size `width` x `height`. Camera 1
// has the base size and scene_intrinsics' focal length and centred principal point, so that
// without distortion it is the native scene's camera; the others differ in size (from 3/4 to
// 3/2 of the base), model, focal lengths and principal point. `distorted`: the models carry
// their table's distortion (SIMPLE_RADIAL, OPENCV, PINHOLE, RADIAL, FULL_OPENCV,
// SIMPLE_PINHOLE); else each is the pinhole model of the same parameters.
std::vector<Camera> scene_cameras(int count, int width, int height, bool distorted);

// COLMAP's PINHOLE camera of intrinsics `K` (this program's convention) and image size.
Camera pinhole_camera(const Intrinsics& K, int width, int height);

// The orbit distance at which a sphere of `radius` about the point the camera looks at stays
// kBorderMargin * 2 pixels inside the image, lens distortion included. A camera without
// distortion, with one focal length and a centred principal point gets orbit_distance's value.
double fitting_distance(double radius, const Camera& camera);

}  // namespace velunor
