#include "pose/residual.h"

#include <cassert>
#include <cmath>

#include "color/project.h"
#include "color/sample_bilinear.h"

namespace velunor {

Matrix36d transform_jacobian(const Eigen::Vector4d& g) {
  Matrix36d Jg_Tx;
  Jg_Tx << 1, 0, 0, 0, g(2), -g(1),
           0, 1, 0, -g(2), 0, g(0),
           0, 0, 1, g(1), -g(0), 0;
  return Jg_Tx;
}

Matrix23d projection_jacobian(double X, double Y, double Z, double fx, double fy) {
  Matrix23d Ju_g;
  Ju_g << fx / Z, 0, (-X * fx) / (Z * Z),
          0, fy / Z, (-Y * fy) / (Z * Z);
  return Ju_g;
}

Matrix32d sample_image_gradient(double u, double v, const cv::Mat& grad_x, const cv::Mat& grad_y) {
  const Eigen::Vector3d J_I_ux = sample_bilinear(grad_x, u, v);
  const Eigen::Vector3d J_I_uy = sample_bilinear(grad_y, u, v);
  Matrix32d JI_u;
  JI_u.col(0) = J_I_ux;
  JI_u.col(1) = J_I_uy;
  return JI_u;
}

double compute_residual_and_jacobian(const Eigen::MatrixXd& V, const Eigen::MatrixXd& C,
                                     const VertexFlags& visible, const cv::Mat& image,
                                     const cv::Mat& grad_x, const cv::Mat& grad_y,
                                     const Eigen::Matrix4d& pose, double fx, double fy, double cx,
                                     double cy, Eigen::VectorXd& r, MatrixX6d& J_r) {
  double error = 0.0;
  Eigen::Index k = 0;
  const std::size_t n = visible.size();
  for (std::size_t vi = 0; vi < n; ++vi) {
    if (!visible[vi]) continue;
    const Eigen::Index i = static_cast<Eigen::Index>(vi);
    assert(i < V.rows() && i < C.rows() && k + 2 < r.rows() && k + 2 < J_r.rows());
    const Eigen::Vector4d p(V(i, 0), V(i, 1), V(i, 2), 1.0);
    const Eigen::Vector4d g = pose * p;
    const double u = g(0) * fx / g(2) + cx;
    const double v = g(1) * fy / g(2) + cy;

    const Eigen::Vector3d I = sample_bilinear(image, u, v);
    const Eigen::Vector3d color(C(i, 0) - I(0), C(i, 1) - I(1), C(i, 2) - I(2));
    r(k) = color(0);
    r(k + 1) = color(1);
    r(k + 2) = color(2);
    error += std::sqrt(color(0) * color(0) + color(1) * color(1) + color(2) * color(2));

    const Matrix36d Jg_Tx = transform_jacobian(g);
    const Matrix23d Ju_g = projection_jacobian(g(0), g(1), g(2), fx, fy);
    const Matrix32d JI_u = sample_image_gradient(u, v, grad_x, grad_y);
    // The residual subtracts the image colour, hence the minus.
    const Matrix36d J_r_p = (-JI_u) * Ju_g * Jg_Tx;
    J_r.middleRows<3>(k) = J_r_p;
    k += 3;
  }
  return error;
}

}  // namespace velunor
