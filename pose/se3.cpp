#include "pose/se3.h"

#include <Eigen/Geometry>
#include <cmath>

namespace velunor {
namespace {

// The coefficients (1 - cos t) / t^2 and (t - sin t) / t^3 of exp, by series below a small
// angle where the closed forms lose their digits.
void exp_coefficients(double t, double& a, double& b, double& c) {
  const double t2 = t * t;
  if (t < 1e-4) {
    a = 1.0 - t2 / 6.0;            // sin t / t
    b = 0.5 - t2 / 24.0;           // (1 - cos t) / t^2
    c = 1.0 / 6.0 - t2 / 120.0;    // (t - sin t) / t^3
  } else {
    a = std::sin(t) / t;
    b = (1.0 - std::cos(t)) / t2;
    c = (t - std::sin(t)) / (t2 * t);
  }
}

}  // namespace

Eigen::Matrix3d skew(const Eigen::Vector3d& w) {
  Eigen::Matrix3d W;
  W << 0, -w(2), w(1),
       w(2), 0, -w(0),
       -w(1), w(0), 0;
  return W;
}

Rigid3d se3_exp(const Twist& xi) {
  const Eigen::Vector3d v = xi.head<3>();
  const Eigen::Vector3d w = xi.tail<3>();
  const double t = w.norm();
  double a, b, c;
  exp_coefficients(t, a, b, c);
  const Eigen::Matrix3d W = skew(w);
  const Eigen::Matrix3d W2 = W * W;
  return {Eigen::Matrix3d::Identity() + a * W + b * W2,
          (Eigen::Matrix3d::Identity() + b * W + c * W2) * v};
}

Twist se3_log(const Rigid3d& T) {
  const Eigen::Matrix3d& R = T.rotation;
  // Angle-axis is accurate near 0 and near pi, where acos of the trace is not.
  const Eigen::AngleAxisd aa(R);
  Eigen::Vector3d w = aa.axis() * aa.angle();
  if (!w.allFinite()) w.setZero();
  const double t = w.norm();
  const Eigen::Matrix3d W = skew(w);
  // Vm^-1 = I - W / 2 + (1 - a / (2 b)) / t^2 W^2, with a, b as in exp.
  double d;
  if (t < 1e-4) {
    d = 1.0 / 12.0 + t * t / 720.0;
  } else {
    const double half = 0.5 * t;
    d = (1.0 - half * std::cos(half) / std::sin(half)) / (t * t);
  }
  const Eigen::Matrix3d V_inv = Eigen::Matrix3d::Identity() - 0.5 * W + d * W * W;
  Twist xi;
  xi.head<3>() = V_inv * T.translation;
  xi.tail<3>() = w;
  return xi;
}

}  // namespace velunor
