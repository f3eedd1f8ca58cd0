#pragma once
// Pinhole intrinsics of a view's camera.

#include <string>

namespace velunor {

// Focal lengths and principal point in pixels. Pixel centres lie at integers: the image's
// top-left pixel centre is (0, 0), u counts columns to the right and v rows downwards.
struct Intrinsics {
  double fx = 0, fy = 0, cx = 0, cy = 0;
};

// A view's pinhole camera: its intrinsics and the size of its photograph, pixels.
struct ViewCamera {
  Intrinsics K;
  int width = 640, height = 480;
};

// Empty when all four values are finite and both focal lengths positive; otherwise what is
// wrong, naming the values (e.g. "focal length fy = -3 is not positive").
std::string intrinsics_problem(const Intrinsics& intrinsics);

// The intrinsics of the same camera for its image resized by sx horizontally and sy
// vertically. With pixel centres at integers a pixel position maps as u' = sx * (u + 0.5) - 0.5
// (the image's outer edge, at -0.5, stays put), so fx' = sx * fx, cx' = sx * (cx + 0.5) - 0.5,
// and likewise fy, cy with sy.
Intrinsics scale_intrinsics(const Intrinsics& intrinsics, double sx, double sy);

}  // namespace velunor
