#include "pose/residual.h"

#include <cassert>
#include <cmath>

#include "color/project.h"
#include "color/sample_bilinear.h"
#include "pose/normal_equations.h"

namespace velunor {
namespace {

// The image and both gradients at (u, v). One footprint serves all three when they share a
// size, as they do in a run; the samples are those of sample_bilinear either way.
inline void sample_image_and_gradient(const cv::Mat& image, const cv::Mat& grad_x,
                                      const cv::Mat& grad_y, double u, double v,
                                      Eigen::Vector3d& I, Matrix32d& JI_u) {
  if (image.cols > 0 && image.rows > 0 && image.size == grad_x.size &&
      image.size == grad_y.size) {
    const BilinearFootprint f = bilinear_footprint(image.cols, image.rows, u, v);
    I = sample_footprint(image, f);
    JI_u.col(0) = sample_footprint(grad_x, f);
    JI_u.col(1) = sample_footprint(grad_y, f);
  } else {
    I = sample_bilinear(image, u, v);
    JI_u = sample_image_gradient(u, v, grad_x, grad_y);
  }
}

// Residual (3) and Jacobian rows (3 x 6) of one vertex at p (mesh frame, homogeneous) with
// colour c; returns the residual's length. Both passes below use it, so they agree exactly.
inline double vertex_terms(const Eigen::Vector4d& p, double c0, double c1, double c2,
                           const cv::Mat& image, const cv::Mat& grad_x, const cv::Mat& grad_y,
                           const Eigen::Matrix4d& pose, double fx, double fy, double cx, double cy,
                           Eigen::Vector3d& color, Matrix36d& J_r_p) {
  const Eigen::Vector4d g = pose * p;
  const double u = g(0) * fx / g(2) + cx;
  const double v = g(1) * fy / g(2) + cy;

  Eigen::Vector3d I;
  Matrix32d JI_u;
  sample_image_and_gradient(image, grad_x, grad_y, u, v, I, JI_u);
  color = Eigen::Vector3d(c0 - I(0), c1 - I(1), c2 - I(2));

  const Matrix36d Jg_Tx = transform_jacobian(g);
  const Matrix23d Ju_g = projection_jacobian(g(0), g(1), g(2), fx, fy);
  // The residual subtracts the image colour, hence the minus.
  J_r_p = (-JI_u) * Ju_g * Jg_Tx;
  return std::sqrt(color(0) * color(0) + color(1) * color(1) + color(2) * color(2));
}

}  // namespace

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
    Eigen::Vector3d color;
    Matrix36d J_r_p;
    error += vertex_terms(Eigen::Vector4d(V(i, 0), V(i, 1), V(i, 2), 1.0), C(i, 0), C(i, 1),
                          C(i, 2), image, grad_x, grad_y, pose, fx, fy, cx, cy, color, J_r_p);
    r.segment<3>(k) = color;
    J_r.middleRows<3>(k) = J_r_p;
    k += 3;
  }
  return error;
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
                                   const cv::Mat& image, const cv::Mat& grad_x,
                                   const cv::Mat& grad_y, const Eigen::Matrix4d& pose, double fx,
                                   double fy, double cx, double cy, Matrix6d& JtJ, Vector6d& g) {
  assert(points.cols() == colors.cols());
  double error = 0.0;
  const Eigen::Index count = points.cols();
  NormalEquations equations(3 * count);
  for (Eigen::Index k = 0; k < count; ++k) {
    Eigen::Vector3d color;
    Matrix36d J_r_p;
    error += vertex_terms(Eigen::Vector4d(points(0, k), points(1, k), points(2, k), 1.0),
                          colors(0, k), colors(1, k), colors(2, k), image, grad_x, grad_y, pose, fx,
                          fy, cx, cy, color, J_r_p);
    equations.add(J_r_p, color);
  }
  equations.finish(JtJ, g);
  return error;
}

}  // namespace velunor
