#pragma once
// One vertex of a pose pass projected, formed exactly as the per-vertex residual is, so that
// every pass over the vertices keeps every bit of the residual and the view error.

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "camera/intrinsics.h"
#include "camera/projection.h"
#include "image/gradient_image.h"
#include "image/sample_bilinear.h"
#include "pose/residual.h"

namespace velunor {

struct ProjectedVertex {
  double X, Y, Z;  // camera frame
  double u, v;     // pixel
  BilinearFootprint f;
};

// Projects the mesh-frame point p[0..2] under `cam_from_mesh`. With `one_footprint` (the
// view's image and gradients share a non-empty size) also forms the footprint and requests
// its pixels from the three images, so that the misses of a batch of vertices overlap instead
// of stalling one vertex at a time. With `query`, folds the in-image answer into `inside`.
inline ProjectedVertex project_and_request(const double* p, const Eigen::Matrix4d& cam_from_mesh,
                                           const Intrinsics& K, const GradientImage& view,
                                           bool one_footprint, const InsideQuery* query,
                                           bool& inside) {
  ProjectedVertex b;
  const Eigen::Vector4d q = cam_from_mesh * Eigen::Vector4d(p[0], p[1], p[2], 1.0);
  const Eigen::Vector2d w = project_camera_point(q(0), q(1), q(2), K);
  b.X = q(0);
  b.Y = q(1);
  b.Z = q(2);
  b.u = w(0);
  b.v = w(1);
  if (query != nullptr)
    inside = inside & (q(2) > 0.0) &
             inside_image(w(0), w(1), query->width, query->height, query->margin);
  if (!one_footprint) return b;
  b.f = bilinear_footprint(view.image.cols, view.image.rows, b.u, b.v);
  for (const cv::Mat* m : {&view.image, &view.grad_x, &view.grad_y}) {
    const cv::Vec3f* row1 = m->ptr<cv::Vec3f>(b.f.iv) + b.f.iu;
    const cv::Vec3f* row2 = m->ptr<cv::Vec3f>(b.f.iv + b.f.dv) + b.f.iu;
    __builtin_prefetch(row1);
    __builtin_prefetch(row1 + 1);
    __builtin_prefetch(row2);
    __builtin_prefetch(row2 + 1);
  }
  return b;
}

}  // namespace velunor
