/*
 * Finds a 3D point from its pixels in several posed cameras. A linear solution and the caller's
 * optional start compete on Huber cost, the cheaper one is refined by Gauss-Newton, and the result
 * is judged by its median pixel error and widest ray angle. An infinite cost marks a point behind
 * a camera, which rules out a start and also keeps a refinement step from crossing over.
 */
#include "tracks/triangulate.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>

#include "camera/projection.h"

namespace velunor {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Each observation gives two rows of A X = 0 in normalised image coordinates (K removed), so
// that the rows of cameras with different focal lengths weigh alike.
bool dlt_point(const std::vector<PointObservation>& obs, Eigen::Vector3d& X) {
  Eigen::MatrixXd A(2 * obs.size(), 4);
  for (std::size_t k = 0; k < obs.size(); ++k) {
    const PointObservation& o = obs[k];
    const double x = (o.pixel(0) - o.K.cx) / o.K.fx;
    const double y = (o.pixel(1) - o.K.cy) / o.K.fy;
    const Eigen::Matrix<double, 3, 4> P = o.cam_from_mesh.topRows<3>();
    A.row(2 * k) = x * P.row(2) - P.row(0);
    A.row(2 * k + 1) = y * P.row(2) - P.row(1);
  }
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeFullV);
  // Singular values come in decreasing order, so the last column minimises |A h| over unit
  // vectors.
  const Eigen::Vector4d h = svd.matrixV().col(3);
  // A vanishing fourth coordinate means a point at infinity, as from parallel rays; the negated
  // test also rejects NaN.
  if (!(std::abs(h(3)) > 1e-12)) return false;
  X = h.head<3>() / h(3);
  return X.allFinite();
}

// Reprojection residual (pixels) of X in observation o; false behind the camera.
bool residual(const PointObservation& o, const Eigen::Vector3d& X, Eigen::Vector2d& r,
              Eigen::Vector3d* Y = nullptr) {
  const Eigen::Vector3d C = o.cam_from_mesh.topLeftCorner<3, 3>() * X + o.cam_from_mesh.topRightCorner<3, 1>();
  Eigen::Vector2d uv;
  if (!project_checked(C, o.K, uv)) return false;
  r = uv - o.pixel;
  if (Y) *Y = C;
  return true;
}

// Quadratic up to k, linear beyond, and equal at the joint: with k = 2, an error of 2 costs 2 and
// an error of 5 costs 8 instead of 12.5.
double huber(double e, double k) { return e <= k ? 0.5 * e * e : k * (e - 0.5 * k); }

// Huber cost of X over all observations; infinite when X lies behind a camera.
double cost(const std::vector<PointObservation>& obs, const Eigen::Vector3d& X, double k) {
  double c = 0;
  for (const PointObservation& o : obs) {
    Eigen::Vector2d r;
    if (!residual(o, X, r)) return std::numeric_limits<double>::infinity();
    c += huber(r.norm(), k);
  }
  return c;
}

// Gauss-Newton with Huber weights (iteratively reweighted); an update that raises the cost is
// halved, then given up.
Eigen::Vector3d refine(const std::vector<PointObservation>& obs, Eigen::Vector3d X,
                       const TriangulateOptions& options) {
  double c = cost(obs, X, options.huber_px);
  for (int it = 0; it < options.iterations && std::isfinite(c); ++it) {
    Eigen::Matrix3d H = Eigen::Matrix3d::Zero();
    Eigen::Vector3d g = Eigen::Vector3d::Zero();
    for (const PointObservation& o : obs) {
      Eigen::Vector2d r;
      Eigen::Vector3d Y;
      if (!residual(o, X, r, &Y)) continue;
      const double e = r.norm();
      // With the threshold at 2 px, an error of 8 px gets weight 0.25 and so pulls like one of 2
      // px.
      const double w = e <= options.huber_px ? 1.0 : options.huber_px / e;
      Eigen::Matrix<double, 2, 3> Jp;
      // Derivative of the pinhole projection by the camera-frame point; the rotation below carries
      // it over to the mesh frame.
      Jp << o.K.fx / Y(2), 0, -o.K.fx * Y(0) / (Y(2) * Y(2)),  //
          0, o.K.fy / Y(2), -o.K.fy * Y(1) / (Y(2) * Y(2));
      const Eigen::Matrix<double, 2, 3> J = Jp * o.cam_from_mesh.topLeftCorner<3, 3>();
      H += w * J.transpose() * J;
      g -= w * J.transpose() * r;
    }
    const Eigen::Vector3d delta = H.ldlt().solve(g);
    if (!delta.allFinite()) break;
    bool taken = false;
    // Tries step lengths 1, 0.5, 0.25 and 0.125, and takes the first that strictly lowers the
    // cost.
    for (double s = 1.0; s > 0.1; s *= 0.5) {
      const double c_new = cost(obs, X + s * delta, options.huber_px);
      if (c_new < c) {
        X += s * delta;
        c = c_new;
        taken = true;
        break;
      }
    }
    if (!taken || delta.norm() < 1e-12 * (1.0 + X.norm())) break;
  }
  return X;
}

}  // namespace

Triangulation triangulate_point(const std::vector<PointObservation>& obs,
                                const TriangulateOptions& options, const Eigen::Vector3d* start) {
  Triangulation t;
  if (obs.size() < 2) return t;
  Eigen::Vector3d X;
  const bool have_dlt = dlt_point(obs, X);
  const double c_dlt = have_dlt ? cost(obs, X, options.huber_px)
                                : std::numeric_limits<double>::infinity();
  // X is meaningless without a usable DLT, so a start of finite cost has to replace it or the call
  // ends here.
  if (start && cost(obs, *start, options.huber_px) < c_dlt) X = *start;
  else if (!std::isfinite(c_dlt)) return t;
  X = refine(obs, X, options);
  t.point = X;

  std::vector<double> errors;
  std::vector<Eigen::Vector3d> rays;
  for (const PointObservation& o : obs) {
    Eigen::Vector2d r;
    if (!residual(o, X, r)) return t;
    errors.push_back(r.norm());
    const Eigen::Matrix3d R = o.cam_from_mesh.topLeftCorner<3, 3>();
    const Eigen::Vector3d centre = -R.transpose() * o.cam_from_mesh.topRightCorner<3, 1>();
    rays.push_back((X - centre).normalized());
  }
  t.in_front = true;
  // For an even count this picks the upper of the two middle errors: with errors 1 and 5 the
  // median is 5.
  std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
  t.median_error_px = errors[errors.size() / 2];
  double min_cos = 1.0;
  for (std::size_t a = 0; a < rays.size(); ++a)
    for (std::size_t b = a + 1; b < rays.size(); ++b) min_cos = std::min(min_cos, rays[a].dot(rays[b]));
  // The widest angle has the smallest cosine; the clamp keeps rounding from pushing acos outside
  // its domain.
  t.max_angle_deg = std::acos(std::clamp(min_cos, -1.0, 1.0)) * 180.0 / kPi;
  t.ok = t.median_error_px <= options.max_error_px && t.max_angle_deg >= options.min_angle_deg;
  return t;
}

}  // namespace velunor
