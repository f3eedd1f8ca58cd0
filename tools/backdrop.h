#pragma once
// What synthetic photographs show behind and around the object: a far textured sphere and a
// textured ground, as real photographs show sky, trees and street around what was meshed.
// Neither is part of the scene's mesh.

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "tools/rasterizer.h"

namespace velunor {

struct Backdrop {
  bool present = false;
  // A sphere about the mesh origin, its inside seen by the cameras, mesh units. Its pattern
  // is one of directions: its look does not change with the radius.
  double sky_radius = 0.0;
  // The plane y = ground_y (mesh units; the mesh's y is up) seen from above, textured at
  // the scale of `ground_scale` (mesh units, about the camera distance).
  bool ground = false;
  double ground_y = 0.0;
  double ground_scale = 1.0;
};

// RGB 0..1 colours of the backdrop: of a unit direction from the origin (sky) and of a point
// of the ground. Smooth colour waves of several orientations and lengths, a few of which
// repeat every handful of degrees (sky) or a fraction of ground_scale (ground).
Eigen::Vector3d sky_color(const Eigen::Vector3d& direction);
Eigen::Vector3d ground_color(double x, double z, double ground_scale);

// Fills `bgr` (CV_32FC3, BGR 0..1) and `depth` (CV_32FC1, camera-frame Z) of the camera's size
// with what `camera` sees of the backdrop: each pixel's colour the mean of a 2 x 2 grid of
// rays within it (so that the ground far away does not alias), its depth that of the ray
// through its centre. Where a ray meets nothing: `empty_rgb` and +infinity.
void render_backdrop(const Backdrop& backdrop, const PinholeCamera& camera,
                     const Eigen::Vector3d& empty_rgb, cv::Mat& bgr, cv::Mat& depth);

// Multiplies every pixel of `bgr` (CV_32FC3) by 1 - strength * (r / r_corner)^2, r being its
// distance to the image centre and r_corner the corner pixels'.
void apply_vignetting(cv::Mat& bgr, double strength);

}  // namespace velunor
