#include "pose/residual.h"

#include <cassert>
#include <cmath>

#include "camera/projection.h"
#include "color/sample_bilinear.h"
#include "pose/normal_equations.h"

namespace velunor {
namespace {

// The view's image and both gradients at (u, v). One footprint serves all three when they
// share a size, as they do in a run; the samples are those of sample_bilinear either way.
inline void sample_image_and_gradient(const View& view, double u, double v, Eigen::Vector3d& I,
                                      Matrix32d& JI_u) {
  const cv::Mat& image = view.image;
  if (image.cols > 0 && image.rows > 0 && image.size == view.grad_x.size &&
      image.size == view.grad_y.size) {
    const BilinearFootprint f = bilinear_footprint(image.cols, image.rows, u, v);
    I = sample_footprint(image, f);
    JI_u.col(0) = sample_footprint(view.grad_x, f);
    JI_u.col(1) = sample_footprint(view.grad_y, f);
  } else {
    I = sample_bilinear(image, u, v);
    JI_u = sample_image_gradient(view, u, v);
  }
}

}  // namespace

Matrix36d transform_jacobian(const Eigen::Vector4d& g) {
  Matrix36d Jg_Tx;
  Jg_Tx << 1, 0, 0, 0, g(2), -g(1),
           0, 1, 0, -g(2), 0, g(0),
           0, 0, 1, g(1), -g(0), 0;
  return Jg_Tx;
}

Matrix23d projection_jacobian(double X, double Y, double Z, const Intrinsics& K) {
  const double fx = K.fx, fy = K.fy;
  Matrix23d Ju_g;
  Ju_g << fx / Z, 0, (-X * fx) / (Z * Z),
          0, fy / Z, (-Y * fy) / (Z * Z);
  return Ju_g;
}

Matrix32d sample_image_gradient(const View& view, double u, double v) {
  const Eigen::Vector3d J_I_ux = sample_bilinear(view.grad_x, u, v);
  const Eigen::Vector3d J_I_uy = sample_bilinear(view.grad_y, u, v);
  Matrix32d JI_u;
  JI_u.col(0) = J_I_ux;
  JI_u.col(1) = J_I_uy;
  return JI_u;
}

double vertex_residual(const Eigen::Vector4d& p, const Eigen::Vector3d& c, const View& view,
                       const Eigen::Matrix4d& cam_from_mesh, const Intrinsics& intrinsic_params,
                       Eigen::Vector3d& r_p, Matrix36d& J_r_p) {
  const Eigen::Vector4d g = cam_from_mesh * p;
  const Eigen::Vector2d w = project_camera_point(g(0), g(1), g(2), intrinsic_params);

  Eigen::Vector3d I;
  Matrix32d JI_u;
  sample_image_and_gradient(view, w(0), w(1), I, JI_u);
  r_p = Eigen::Vector3d(c(0) - I(0), c(1) - I(1), c(2) - I(2));

  const Matrix36d Jg_Tx = transform_jacobian(g);
  const Matrix23d Ju_g = projection_jacobian(g(0), g(1), g(2), intrinsic_params);
  // The residual subtracts the image colour, hence the minus.
  J_r_p = (-JI_u) * Ju_g * Jg_Tx;
  return std::sqrt(r_p(0) * r_p(0) + r_p(1) * r_p(1) + r_p(2) * r_p(2));
}

void gather_visible(const Eigen::MatrixXd& V, const Eigen::MatrixXd& C, const VertexFlags& visible,
                    Eigen::Matrix3Xd& points, Eigen::Matrix3Xd& colors) {
  const std::size_t n = visible.size();
  Eigen::Index count = 0;
  for (std::size_t vi = 0; vi < n; ++vi) count += visible[vi] ? 1 : 0;
  points.resize(3, count);
  colors.resize(3, count);
  Eigen::Index k = 0;
  for (std::size_t vi = 0; vi < n; ++vi) {
    if (!visible[vi]) continue;
    const Eigen::Index i = static_cast<Eigen::Index>(vi);
    assert(i < V.rows() && i < C.rows());
    points.col(k) << V(i, 0), V(i, 1), V(i, 2);
    colors.col(k) << C(i, 0), C(i, 1), C(i, 2);
    ++k;
  }
}

double accumulate_normal_equations(const Eigen::Matrix3Xd& points, const Eigen::Matrix3Xd& colors,
                                   const View& view, const Eigen::Matrix4d& cam_from_mesh,
                                   const Intrinsics& intrinsic_params, Matrix6d& JtJ, Vector6d& g) {
  assert(points.cols() == colors.cols());
  double error = 0.0;
  const Eigen::Index count = points.cols();
  NormalEquations equations(3 * count);
  for (Eigen::Index k = 0; k < count; ++k) {
    Eigen::Vector3d r_p;
    Matrix36d J_r_p;
    error += vertex_residual(Eigen::Vector4d(points(0, k), points(1, k), points(2, k), 1.0),
                             colors.col(k), view, cam_from_mesh, intrinsic_params, r_p, J_r_p);
    equations.add(J_r_p, r_p);
  }
  equations.finish(JtJ, g);
  return error;
}

}  // namespace velunor
