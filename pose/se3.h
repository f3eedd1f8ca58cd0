#pragma once
// Rigid motions through the exponential map of SE(3).
//
// A twist xi = (v, w) holds a translation part v (first three entries) and a rotation vector
// w (last three, radians), in the order of the classic increment (a, b, c, alpha, beta, gama).
// exp(xi) = [R(w), Vm(w) v; 0, 1] with R(w) = Rodrigues and
// Vm(w) = I + (1 - cos t) / t^2 [w]x + (t - sin t) / t^3 [w]x^2, t = |w|.

#include <Eigen/Core>

#include "camera/rigid3.h"

namespace velunor {

using Twist = Eigen::Matrix<double, 6, 1>;

// 3 x 3 cross-product matrix [w]x, so that [w]x p = w x p.
Eigen::Matrix3d skew(const Eigen::Vector3d& w);

// The rigid motion exp(xi), its rotation orthonormal to rounding.
Rigid3d se3_exp(const Twist& xi);

// The twist of a rigid motion T (its rotation must be orthonormal), with rotation angle in
// [0, pi]. se3_exp(se3_log(T)) == T to rounding.
Twist se3_log(const Rigid3d& T);

}  // namespace velunor
