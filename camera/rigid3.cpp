/*
 * Converts rigid motions to matrices, inverts them, and recovers them from matrices whose rotation
 * block has drifted.
 */
#include "camera/rigid3.h"

#include <Eigen/LU>
#include <Eigen/SVD>

namespace velunor {

Eigen::Matrix4d Rigid3d::matrix() const {
  Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
  M.topLeftCorner<3, 3>() = rotation;
  M.topRightCorner<3, 1>() = translation;
  return M;
}

Rigid3d Rigid3d::inverse() const {
  // The transpose equals the inverse only while rotation is orthonormal.
  const Eigen::Matrix3d Rt = rotation.transpose();
  return {Rt, -Rt * translation};
}

Eigen::Matrix3d nearest_rotation(const Eigen::Matrix3d& M) {
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d D = Eigen::Matrix3d::Identity();
  // A reflection in M would otherwise give a rotation of determinant -1.
  D(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0 ? -1 : 1;
  // Eigen sorts singular values in decreasing order, so a -1 in D flips the direction of the
  // smallest, which costs least in distance from M.
  return svd.matrixU() * D * svd.matrixV().transpose();
}

Rigid3d nearest_rigid(const Eigen::Matrix4d& M) {
  return {nearest_rotation(M.topLeftCorner<3, 3>()), M.topRightCorner<3, 1>()};
}

}  // namespace velunor
