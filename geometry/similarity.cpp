/*
 * Reads a similarity's rotation angle and carries a rigid camera pose over to the similarity's
 * target frame.
 */
#include "geometry/similarity.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

namespace velunor {

double Similarity3d::rotation_degrees() const {
  // Rounding can push the cosine just past 1, where acos would return NaN.
  const double c = std::clamp((rotation.trace() - 1) / 2, -1.0, 1.0);
  return std::acos(c) * 180.0 / M_PI;
}

Eigen::Matrix4d pose_after(const Eigen::Matrix4d& cam_from_a, const Similarity3d& S) {
  const Eigen::Matrix3d R = cam_from_a.topLeftCorner<3, 3>();
  const Eigen::Vector3d centre = -R.transpose() * cam_from_a.topRightCorner<3, 1>();
  const Eigen::Matrix3d R_b = R * S.rotation.transpose();
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.topLeftCorner<3, 3>() = R_b;
  // Since t = -R C, the moved centre fixes the translation.
  pose.topRightCorner<3, 1>() = -R_b * (S * centre);
  return pose;
}

}  // namespace velunor
