/*
 * Builds a scene whose geometry, colours and camera pose are known exactly, and measures how far
 * one pose lies from another. The vertices and the rendered image both come from the same height
 * and texture formulas, so a vertex projected with the true pose lands on its own colour up to
 * pixel sampling. The surface is a formula and not a mesh, so pixels beyond the vertex grid are
 * coloured too.
 */
#include "helpers/pose_fixtures.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace velunor::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// World depth of the surface over (x, y): lobes and a tilt, no symmetry.
double height(double x, double y) {
  // Over the grid's range of -0.3 to 0.3 the terms keep the depth between about 0.93 and 1.11.
  return 1.0 + 0.05 * std::sin(5.0 * x + 0.4) * std::cos(4.0 * y - 0.3) + 0.08 * x * x - 0.05 * y +
         0.03 * std::exp(-((x - 0.1) * (x - 0.1) + (y + 0.12) * (y + 0.12)) / 0.01);
}

// Colour painted on the surface at (x, y): detail of a few centimetres plus broad variation.
Eigen::Vector3d texture(double x, double y) {
  const double w = 2 * kPi;
  // The sine and cosine amplitudes add up to at most 0.28 around 0.5, so every channel stays
  // within 0.22 to 0.78 and needs no clamping. Dividing by a length such as 0.09 makes it the
  // period of the wave.
  return {0.5 + 0.18 * std::sin(w * x / 0.09 + 0.8 * std::sin(w * y / 0.16)) + 0.1 * std::sin(w * x / 0.35),
          0.5 + 0.16 * std::cos(w * (0.6 * x + 0.8 * y) / 0.11) + 0.1 * std::cos(w * y / 0.3 + 1.0),
          0.5 + 0.15 * std::sin(w * (0.8 * x - 0.6 * y) / 0.07) * std::cos(w * y / 0.13) +
              0.1 * std::sin(w * (x + y) / 0.4)};
}

}  // namespace

Eigen::Matrix4d rigid_pose(const Eigen::Vector3d& axis, double angle, const Eigen::Vector3d& t) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  // AngleAxis expects a unit axis, so callers may pass any non-zero length.
  pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
  pose.topRightCorner<3, 1>() = t;
  return pose;
}

Eigen::Matrix4d near_rigid_pose(const Eigen::Vector3d& axis, double angle, const Eigen::Vector3d& t,
                                double skew) {
  Eigen::Matrix4d P = rigid_pose(axis, angle, t);
  Eigen::Matrix3d E;
  // E is deliberately not antisymmetric: an antisymmetric matrix would change the angle but leave
  // orthonormality intact to first order.
  E << 0, -skew, 2 * skew, skew, 0, -skew, -skew, 3 * skew, 0;
  P.topLeftCorner<3, 3>() =
      (Eigen::Matrix3d::Identity() + E + E * E * 0.4) * P.topLeftCorner<3, 3>();
  return P;
}

double rotation_error(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
  // Refined rotation blocks are only nearly orthonormal: compare their nearest rotations.
  const auto nearest = [](const Eigen::Matrix3d& m) {
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    // Dropping the singular values gives the nearest orthogonal matrix, which is a rotation as
    // long as the block's determinant is positive.
    return Eigen::Matrix3d(svd.matrixU() * svd.matrixV().transpose());
  };
  const Eigen::Matrix3d d = nearest(a.topLeftCorner<3, 3>()) * nearest(b.topLeftCorner<3, 3>()).transpose();
  return Eigen::AngleAxisd(d).angle();
}

double translation_error(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
  return (a.topRightCorner<3, 1>() - b.topRightCorner<3, 1>()).norm();
}

TexturedScene make_textured_scene(int grid) {
  TexturedScene s;
  s.true_pose = rigid_pose(Eigen::Vector3d(0.2, 1.0, 0.1), 0.08, Eigen::Vector3d(0.02, -0.01, 0.05));
  const int n = grid * grid;
  s.V.resize(n, 3);
  s.C.resize(n, 3);
  for (int i = 0; i < grid; ++i)
    for (int j = 0; j < grid; ++j) {
      // The grid needs at least 2 points a side, or the divisor is zero. With 100, neighbours are
      // 0.6 / 99, about 0.006, apart.
      const double x = -0.3 + 0.6 * j / (grid - 1), y = -0.3 + 0.6 * i / (grid - 1);
      const int k = i * grid + j;
      s.V.row(k) << x, y, height(x, y);
      s.C.row(k) = texture(x, y).transpose();
    }

  // Each pixel's ray meets the height field where the world depth equals the surface's.
  const Eigen::Matrix3d Rt = s.true_pose.topLeftCorner<3, 3>().transpose();
  const Eigen::Vector3d t = s.true_pose.topRightCorner<3, 1>();
  const Intrinsics& K = s.intrinsics;
  cv::Mat& image = s.view.image;
  image = cv::Mat(480, 640, CV_32FC3);
  for (int r = 0; r < 480; ++r)
    for (int c = 0; c < 640; ++c) {
      // The ray has Z = 1, so the depth that scales it is the camera-frame Z and not the distance
      // along the ray.
      const Eigen::Vector3d d((c - K.cx) / K.fx, (r - K.cy) / K.fy, 1.0);
      const auto gap = [&](double depth) {
        // Inverts the pose: camera point = R * X + t, hence X = R^T * (camera point - t).
        const Eigen::Vector3d X = Rt * (depth * d - t);
        return X(2) - height(X(0), X(1));
      };
      double lo = 0.3, hi = 3.0;  // gap(lo) < 0 < gap(hi) for this gentle surface
      // Sixty halvings shrink the 2.7-wide bracket to about 2e-18, below the spacing of doubles
      // near 1, so the depth is as exact as the type allows.
      for (int it = 0; it < 60; ++it) {
        const double mid = 0.5 * (lo + hi);
        (gap(mid) < 0 ? lo : hi) = mid;
      }
      const Eigen::Vector3d X = Rt * (0.5 * (lo + hi) * d - t);
      const Eigen::Vector3d color = texture(X(0), X(1));
      image.at<cv::Vec3f>(r, c) = cv::Vec3f(
          static_cast<float>(color(0)), static_cast<float>(color(1)), static_cast<float>(color(2)));
    }
  // With scale 1 the kernel is not normalised: a ramp rising by 1 per pixel gives a gradient of 8.
  cv::Sobel(image, s.view.grad_x, CV_32F, 1, 0, 3, 1.0, 0.0, cv::BORDER_REFLECT_101);
  cv::Sobel(image, s.view.grad_y, CV_32F, 0, 1, 3, 1.0, 0.0, cv::BORDER_REFLECT_101);
  return s;
}

}  // namespace velunor::test
