#pragma once
// Rigid motions through the exponential map of SE(3).
//
// A twist xi = (v, w) holds a translation part v (first three entries) and a rotation vector
// w (last three, radians), in the order of the classic increment (a, b, c, alpha, beta, gama).
// exp(xi) = [R(w), Vm(w) v; 0, 1] with R(w) = Rodrigues and
// Vm(w) = I + (1 - cos t) / t^2 [w]x + (t - sin t) / t^3 [w]x^2, t = |w|.

#include <Eigen/Core>

namespace velunor {

using Twist = Eigen::Matrix<double, 6, 1>;

// 3 x 3 cross-product matrix [w]x, so that [w]x p = w x p.
Eigen::Matrix3d skew(const Eigen::Vector3d& w);

// The rigid motion exp(xi), 4 x 4 with an exactly orthonormal rotation (to rounding).
Eigen::Matrix4d se3_exp(const Twist& xi);

// The twist of a rigid motion T (4 x 4; its rotation must be orthonormal), with rotation
// angle in [0, pi]. se3_exp(se3_log(T)) == T to rounding.
Twist se3_log(const Eigen::Matrix4d& T);

// The inverse of a rigid motion [R, t] as [R^T, -R^T t].
Eigen::Matrix4d rigid_inverse(const Eigen::Matrix4d& T);

// The nearest rigid motion to T: its rotation block projected onto the rotations (SVD),
// translation kept. Poses refined by first-order increments drift off orthonormality.
Eigen::Matrix4d nearest_rigid(const Eigen::Matrix4d& T);

}  // namespace velunor
