#pragma once
// One point of a robust pass projected and its Jacobian rows written out, shared by the pass
// one point at a time and the pass four at a time (robust_residual_avx2.cpp) so that both
// keep every bit of the residual, its length and the normal equations.

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "camera/intrinsics.h"
#include "camera/projection.h"
#include "camera/rigid3.h"
#include "image/image_pyramid.h"
#include "pose/photometric_jacobian.h"
#include "image/sample_bilinear.h"

namespace velunor {

struct RobustProjection {
  double X, Y, Z;        // camera frame
  BilinearFootprint f;   // where the level's images are sampled; meaningless when !measured
  bool measured;         // in front of the camera and inside the image less kImageMargin
};

// Projects the mesh-frame point p[0..2] under `cam_from_mesh` onto `level` (project_checked,
// then inside_image with kImageMargin). A measured point's footprint is formed and its pixels
// requested from the image, and from the gradient images when `gradients`, so that the misses
// of a batch of points overlap.
inline RobustProjection project_robust(const double* p, const Rigid3d& cam_from_mesh,
                                       const PyramidLevel& level, bool gradients) {
  RobustProjection b;
  const Eigen::Vector3d X = cam_from_mesh * Eigen::Vector3d(p[0], p[1], p[2]);
  b.X = X(0);
  b.Y = X(1);
  b.Z = X(2);
  const cv::Mat& image = level.image;
  Eigen::Vector2d uv;
  b.measured = project_checked(X, level.K, uv) &&
               inside_image(uv(0), uv(1), image.cols, image.rows, kImageMargin);
  if (!b.measured) return b;
  b.f = bilinear_footprint(image.cols, image.rows, uv(0), uv(1));
  const cv::Mat* images[] = {&image, &level.grad_x, &level.grad_y};
  for (int m = 0; m < (gradients ? 3 : 1); ++m) {
    const cv::Vec3f* row1 = images[m]->ptr<cv::Vec3f>(b.f.iv) + b.f.iu;
    const cv::Vec3f* row2 = images[m]->ptr<cv::Vec3f>(b.f.iv + b.f.dv) + b.f.iu;
    __builtin_prefetch(row1);
    __builtin_prefetch(row1 + 1);
    __builtin_prefetch(row2);
    __builtin_prefetch(row2 + 1);
  }
  return b;
}

}  // namespace velunor
