/*
 * Refines poses and points together with damped, Huber-weighted Gauss-Newton steps. Each iteration
 * linearises every observation, eliminates the points, solves for the camera twists and then
 * recovers the point shifts from them. A step is kept only if the full cost, reprojection plus
 * priors, goes down; otherwise the next iteration solves the same equations with more damping.
 * View and point indices are used unchecked, and poses, intrinsics and priors have to run
 * parallel, one per view.
 */
#include "tracks/bundle_adjust.h"

#include <Eigen/Dense>
#include <cmath>

#include "pose/se3.h"

namespace velunor {
namespace {

// The error charged for a point behind its camera; with a threshold of 2 it costs 2 * (100 - 1) =
// 198.
constexpr double kBehindPx = 100.0;

// The branches meet at e = k. With k = 2 an error of 2 costs 2, and one of 10 costs 18 where the
// plain square would give 50.
double huber(double e, double k) { return e <= k ? 0.5 * e * e : k * (e - 0.5 * k); }

// Residual (pixels) and its Jacobians in the view's twist (2 x 6) and the point (2 x 3);
// false when the point lies behind the camera.
bool linearise(const Eigen::Matrix4d& T, const Intrinsics& K, const Eigen::Vector3d& X,
               const Eigen::Vector2d& x, Eigen::Vector2d& r, Eigen::Matrix<double, 2, 6>* Jc,
               Eigen::Matrix<double, 2, 3>* Jp) {
  const Eigen::Matrix3d R = T.topLeftCorner<3, 3>();
  const Eigen::Vector3d Y = R * X + T.topRightCorner<3, 1>();
  if (!(Y(2) > 0.0)) return false;
  r << K.fx * Y(0) / Y(2) + K.cx - x(0), K.fy * Y(1) / Y(2) + K.cy - x(1);
  // Without Jc only the residual is wanted; a caller that passes Jc has to pass Jp too.
  if (!Jc) return true;
  Eigen::Matrix<double, 2, 3> Jy;
  Jy << K.fx / Y(2), 0, -K.fx * Y(0) / (Y(2) * Y(2)),  //
      0, K.fy / Y(2), -K.fy * Y(1) / (Y(2) * Y(2));
  // The cross-product matrix of Y. A small twist (v, w) applied on the left moves Y by v + w x Y =
  // v - Yx w, hence the minus sign below.
  Eigen::Matrix3d Yx;
  Yx << 0, -Y(2), Y(1), Y(2), 0, -Y(0), -Y(1), Y(0), 0;
  Jc->leftCols<3>() = Jy;
  Jc->rightCols<3>() = -Jy * Yx;
  *Jp = Jy * R;
  return true;
}

double total_cost(const std::vector<Eigen::Matrix4d>& poses, const std::vector<Intrinsics>& K,
                  const Eigen::Matrix3Xd& points, const std::vector<BundleObservation>& obs,
                  const std::vector<Matrix6d>& priors, const std::vector<Eigen::Matrix4d>& start,
                  double k) {
  double c = 0;
  for (const BundleObservation& o : obs) {
    Eigen::Vector2d r;
    c += linearise(poses[o.view], K[o.view], points.col(o.point), o.pixel, r, nullptr, nullptr)
             ? huber(r.norm(), k)
             : huber(kBehindPx, k);
  }
  for (std::size_t v = 0; v < poses.size(); ++v) {
    // Zero at the start poses, so the starting cost is reprojection error alone.
    const Twist xi = se3_log(Rigid3d(poses[v]) * Rigid3d(start[v]).inverse());
    c += 0.5 * xi.dot(priors[v] * xi);
  }
  return c;
}

}  // namespace

Matrix6d pose_prior(const Matrix6d& H, double share) {
  // Only the diagonal is kept, so the prior does not couple translation with rotation: an entry of
  // 400 with share 0.25 becomes 100.
  return Matrix6d(share * H.diagonal().asDiagonal());
}

std::vector<Matrix6d> reprojection_curvature(const std::vector<Eigen::Matrix4d>& poses,
                                             const std::vector<Intrinsics>& K,
                                             const Eigen::Matrix3Xd& points,
                                             const std::vector<BundleObservation>& observations) {
  std::vector<Matrix6d> H(poses.size(), Matrix6d::Zero());
  for (const BundleObservation& o : observations) {
    Eigen::Vector2d r;
    Eigen::Matrix<double, 2, 6> Jc;
    Eigen::Matrix<double, 2, 3> Jp;
    // Observations enter unweighted here, whereas adjust_bundle scales down those beyond the Huber
    // threshold.
    if (linearise(poses[o.view], K[o.view], points.col(o.point), o.pixel, r, &Jc, &Jp))
      H[o.view] += Jc.transpose() * Jc;
  }
  return H;
}

BundleSummary adjust_bundle(std::vector<Eigen::Matrix4d>& poses, const std::vector<Intrinsics>& K,
                            Eigen::Matrix3Xd& points,
                            const std::vector<BundleObservation>& observations,
                            const std::vector<Matrix6d>& priors, const BundleOptions& options) {
  const int nv = static_cast<int>(poses.size());
  const int np = static_cast<int>(points.cols());
  // Copied before any update, so the priors pull towards the poses passed in during every
  // iteration, not towards the latest ones.
  const std::vector<Eigen::Matrix4d> start = poses;
  const double k = options.huber_px;
  BundleSummary summary;
  double cost = total_cost(poses, K, points, observations, priors, start, k);
  summary.cost_start = cost;
  double lambda = 1e-4;
  for (int it = 0; it < options.iterations; ++it) {
    // Normal equations, the points eliminated (Schur complement): the cameras' system is
    // 6 nv square, each point's block 3 x 3.
    Eigen::MatrixXd Hcc = Eigen::MatrixXd::Zero(6 * nv, 6 * nv);
    Eigen::VectorXd gc = Eigen::VectorXd::Zero(6 * nv);
    std::vector<Eigen::Matrix3d> Hpp(np, Eigen::Matrix3d::Zero());
    std::vector<Eigen::Vector3d> gp(np, Eigen::Vector3d::Zero());
    std::vector<std::vector<std::pair<int, Eigen::Matrix<double, 6, 3>>>> Hcp(np);
    for (const BundleObservation& o : observations) {
      Eigen::Vector2d r;
      Eigen::Matrix<double, 2, 6> Jc;
      Eigen::Matrix<double, 2, 3> Jp;
      if (!linearise(poses[o.view], K[o.view], points.col(o.point), o.pixel, r, &Jc, &Jp)) continue;
      const double e = r.norm();
      // Gives the weighted residual the slope of the Huber cost: with k = 2 and e = 10 the weight
      // is 0.2 and the pull is that of 2 pixels.
      const double w = e <= k ? 1.0 : k / e;
      Hcc.block<6, 6>(6 * o.view, 6 * o.view) += w * Jc.transpose() * Jc;
      gc.segment<6>(6 * o.view) -= w * Jc.transpose() * r;
      Hpp[o.point] += w * Jp.transpose() * Jp;
      gp[o.point] -= w * Jp.transpose() * r;
      // One entry per observation; if a view sees a point twice, the products summed below still
      // come out right.
      Hcp[o.point].emplace_back(o.view, w * Jc.transpose() * Jp);
    }
    for (int v = 0; v < nv; ++v) {
      const Twist xi = se3_log(Rigid3d(poses[v]) * Rigid3d(start[v]).inverse());
      // Treats the twist as changing one for one with the update, which holds exactly at the start
      // and approximately near it.
      Hcc.block<6, 6>(6 * v, 6 * v) += priors[v];
      gc.segment<6>(6 * v) -= priors[v] * xi;
    }
    // Scaling the diagonal, rather than adding a constant, suits translation and rotation entries
    // of different size. It has to precede the copy into S.
    for (int d = 0; d < 6 * nv; ++d) Hcc(d, d) *= 1.0 + lambda;
    Eigen::MatrixXd S = Hcc;
    Eigen::VectorXd b = gc;
    std::vector<Eigen::Matrix3d> Hpp_inv(np, Eigen::Matrix3d::Zero());
    for (int p = 0; p < np; ++p) {
      Eigen::Matrix3d A = Hpp[p];
      A.diagonal() *= 1.0 + lambda;
      // The test is independent of scale, since determinant and cubed trace grow alike. A point
      // without usable observations has a zero block and fails it; its inverse stays zero, so it
      // neither enters S nor moves.
      if (!(std::abs(A.determinant()) > 1e-12 * std::pow(A.trace() + 1e-300, 3))) continue;
      Hpp_inv[p] = A.inverse();
      for (const auto& [va, Ba] : Hcp[p]) {
        // Removing the point shifts the right-hand side and, in the inner loop, couples every pair
        // of views that see it.
        b.segment<6>(6 * va) -= Ba * Hpp_inv[p] * gp[p];
        for (const auto& [vb, Bb] : Hcp[p])
          S.block<6, 6>(6 * va, 6 * vb) -= Ba * Hpp_inv[p] * Bb.transpose();
      }
    }
    const Eigen::VectorXd dc = S.ldlt().solve(b);
    // Leaves with the last accepted poses and points.
    if (!dc.allFinite()) break;
    std::vector<Eigen::Matrix4d> new_poses = poses;
    for (int v = 0; v < nv; ++v)
      new_poses[v] = (se3_exp(dc.segment<6>(6 * v)) * Rigid3d(poses[v])).matrix();
    Eigen::Matrix3Xd new_points = points;
    for (int p = 0; p < np; ++p) {
      // Back substitution: the point's own gradient less what the camera step already explains,
      // through the same damped inverse.
      Eigen::Vector3d rhs = gp[p];
      for (const auto& [v, B] : Hcp[p]) rhs -= B.transpose() * dc.segment<6>(6 * v);
      new_points.col(p) += Hpp_inv[p] * rhs;
    }
    const double new_cost = total_cost(new_poses, K, new_points, observations, priors, start, k);
    // A NaN cost also fails this comparison and is rejected.
    if (new_cost < cost) {
      // Worked out before `cost` is overwritten; a tiny gain is still accepted, then ends the
      // loop.
      const bool small = cost - new_cost < 1e-9 * cost;
      poses = new_poses;
      points = new_points;
      cost = new_cost;
      ++summary.accepted;
      lambda = std::max(lambda * 0.1, 1e-8);
      if (small) break;
    } else {
      // Each rejection uses up an iteration; from 1e-4 it takes about eight in a row to reach the
      // limit.
      lambda *= 10.0;
      if (lambda > 1e4) break;
    }
  }
  summary.cost_end = cost;
  return summary;
}

}  // namespace velunor
