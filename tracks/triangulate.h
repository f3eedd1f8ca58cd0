#pragma once
// A feature track's 3D point from its observations under the current poses: linear DLT, then
// Gauss-Newton on the reprojection error in pixels under a Huber loss.

#include <Eigen/Core>
#include <vector>

#include "camera/intrinsics.h"

namespace velunor {

// One observation of a point: the view's pinhole camera and pose (mesh to camera) and the
// pixel where it shows the point (pixel centres at integers).
struct PointObservation {
  Eigen::Matrix4d cam_from_mesh = Eigen::Matrix4d::Identity();
  Intrinsics K;
  Eigen::Vector2d pixel = Eigen::Vector2d::Zero();
};

struct TriangulateOptions {
  int iterations = 5;               // Gauss-Newton iterations after the DLT
  double huber_px = 2.0;            // Huber threshold of the reprojection error, pixels
  double max_error_px = 4.0;        // a point whose median error stays above this fails
  double min_angle_deg = 1.0;       // widest angle between two of its rays must reach this
};

struct Triangulation {
  bool ok = false;  // in front of every camera, error and ray angle within the options' bounds
  bool in_front = false;  // in front of every camera; the figures below are set only then
  Eigen::Vector3d point = Eigen::Vector3d::Zero();  // mesh frame
  double median_error_px = 0;  // over the observations at `point`
  double max_angle_deg = 0;    // widest angle between two rays to `point`
};

// Triangulates from two or more observations. `start` (mesh frame), when given, competes with
// the DLT as the Gauss-Newton start (the lower Huber cost wins): a track's previous point
// survives a DLT that lands behind a camera. Fewer than two observations: not ok.
Triangulation triangulate_point(const std::vector<PointObservation>& observations,
                                const TriangulateOptions& options,
                                const Eigen::Vector3d* start = nullptr);

}  // namespace velunor
