#pragma once
// Similarity transforms: a uniform scale, a rotation and a translation, named after the frames
// they map, as Rigid3d is (b_from_a: x_b = s R x_a + t).

#include <Eigen/Core>

namespace velunor {

struct Similarity3d {
  double scale = 1;                                        // > 0
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();  // orthonormal, determinant +1
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();

  // The point p (3, source frame) in the target frame: s R p + t.
  Eigen::Vector3d operator*(const Eigen::Vector3d& p) const {
    return scale * (rotation * p) + translation;
  }
  // Every column of `points` (3 x k) mapped.
  Eigen::Matrix3Xd apply(const Eigen::Matrix3Xd& points) const {
    return (scale * rotation * points).colwise() + translation;
  }
  // c_from_a of this c_from_b and b_from_a.
  Similarity3d operator*(const Similarity3d& b_from_a) const {
    return {scale * b_from_a.scale, rotation * b_from_a.rotation,
            scale * (rotation * b_from_a.translation) + translation};
  }
  // a_from_b of this b_from_a.
  Similarity3d inverse() const {
    const Eigen::Matrix3d Rt = rotation.transpose();
    return {1 / scale, Rt, -(Rt * translation) / scale};
  }
  // The angle of the rotation, degrees.
  double rotation_degrees() const;
  bool is_identity() const { return scale == 1 && rotation.isIdentity(0) && translation.isZero(0); }
};

// A camera pose cam_from_a (4 x 4, rigid) re-expressed for frame b, where b_from_a is `S`:
// the camera centre C goes to S * C, its rotation R to R S.R^T. The pose stays rigid: the
// scale moves the centre, not the camera's own units.
Eigen::Matrix4d pose_after(const Eigen::Matrix4d& cam_from_a, const Similarity3d& S);

}  // namespace velunor
