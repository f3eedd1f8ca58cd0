#pragma once
// Tie points: fixed 3D points of a structure-from-motion model and where each photograph
// shows them. They anchor the poses that the photometric fit alone leaves free to slide.

#include <Eigen/Core>
#include <vector>

namespace velunor {

// A photograph's observation of a tie point: the point's column in TiePoints::points and the
// pixel where the view's pinhole camera (undistorted, this program's convention: pixel
// centres at integers) shows it.
struct TieObservation {
  int point = 0;
  Eigen::Vector2d pixel = Eigen::Vector2d::Zero();
};

struct TiePoints {
  Eigen::Matrix3Xd points;  // 3 x m, the mesh's frame
  std::vector<std::vector<TieObservation>> views;  // per view, in view order; may be empty

  bool empty() const { return points.cols() == 0; }
  // Observations over all views.
  long observations() const {
    long n = 0;
    for (const std::vector<TieObservation>& v : views) n += static_cast<long>(v.size());
    return n;
  }
};

}  // namespace velunor
