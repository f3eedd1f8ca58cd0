#pragma once
// Rigid motions: a rotation and a translation, named after the frames they map.
//
// A motion named b_from_a maps points of frame a into frame b: x_b = R x_a + t. They compose
// as c_from_a = c_from_b * b_from_a.

#include <Eigen/Core>

namespace velunor {

struct Rigid3d {
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();  // orthonormal, determinant +1
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();

  Rigid3d() = default;
  Rigid3d(const Eigen::Matrix3d& R, const Eigen::Vector3d& t) : rotation(R), translation(t) {}
  // The blocks of a 4 x 4 rigid matrix [R, t; 0, 1], taken as they are (see nearest_rigid for
  // a matrix whose rotation block has drifted).
  explicit Rigid3d(const Eigen::Matrix4d& M)
      : rotation(M.topLeftCorner<3, 3>()), translation(M.topRightCorner<3, 1>()) {}

  // The 4 x 4 homogeneous matrix [R, t; 0, 1].
  Eigen::Matrix4d matrix() const;
  // a_from_b of this b_from_a: [R^T, -R^T t].
  Rigid3d inverse() const;
  // The point p (3, this motion's source frame) in its target frame: R p + t.
  Eigen::Vector3d operator*(const Eigen::Vector3d& p) const { return rotation * p + translation; }
  // c_from_a of this c_from_b and b_from_a.
  Rigid3d operator*(const Rigid3d& b_from_a) const {
    return {rotation * b_from_a.rotation, rotation * b_from_a.translation + translation};
  }
};

// The rotation nearest to the 3 x 3 block M (Frobenius norm, determinant +1, by SVD): poses
// refined by first-order increments are only close to orthonormal.
Eigen::Matrix3d nearest_rotation(const Eigen::Matrix3d& M);

// The rigid motion whose rotation is nearest_rotation of M's (4 x 4) rotation block; M's
// translation kept.
Rigid3d nearest_rigid(const Eigen::Matrix4d& M);

}  // namespace velunor
