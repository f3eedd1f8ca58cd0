// The bundle adjustment of poses and track points: a view that disagrees with the others is
// brought back, a motion of the whole set is left to the priors, a wrong match is held to a
// pixel's worth, and the curvature's Jacobian agrees with differences.
#include "tracks/bundle_adjust.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <random>

#include "helpers/pose_fixtures.h"
#include "helpers/test_helpers.h"
#include "pose/se3.h"

namespace velunor::test {
namespace {

const Intrinsics kK{525.0, 525.0, 319.5, 239.5};

// Views along a line facing a field of points about 2 units ahead (a facade's rig), the
// points, and every view's pixels of every point in front of it and inside the image.
struct Rig {
  std::vector<Eigen::Matrix4d> poses;
  std::vector<Intrinsics> K;
  Eigen::Matrix3Xd points;
  std::vector<BundleObservation> observations;
};

Rig facade_rig(int views, int points, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> x(-1.5, 1.5), y(-0.8, 0.8), z(1.0, 4.0);
  Rig rig;
  for (int v = 0; v < views; ++v) {
    const double c = -0.8 + 1.6 * v / (views - 1);
    rig.poses.push_back(rigid_pose(Eigen::Vector3d::UnitY(), -0.15 * c, Eigen::Vector3d(-c, 0.02 * v, 0)));
    rig.K.push_back(kK);
  }
  rig.points.resize(3, points);
  for (int p = 0; p < points; ++p) rig.points.col(p) << x(rng), y(rng), z(rng);
  for (int v = 0; v < views; ++v)
    for (int p = 0; p < points; ++p) {
      const Eigen::Vector3d Y = rig.poses[v].topLeftCorner<3, 3>() * rig.points.col(p) +
                                rig.poses[v].topRightCorner<3, 1>();
      const Eigen::Vector2d uv(kK.fx * Y(0) / Y(2) + kK.cx, kK.fy * Y(1) / Y(2) + kK.cy);
      if (Y(2) > 0 && uv(0) > 0 && uv(0) < 639 && uv(1) > 0 && uv(1) < 479)
        rig.observations.push_back({v, p, uv});
    }
  return rig;
}

Eigen::Matrix4d moved(const Eigen::Matrix4d& pose, double rot_deg, double shift) {
  Twist xi;
  xi << shift, -0.5 * shift, 0.3 * shift, 0, rot_deg * M_PI / 180.0, 0.3 * rot_deg * M_PI / 180.0;
  return (se3_exp(xi) * Rigid3d(pose)).matrix();
}

// The median reprojection error (pixels) of view v's observations in `rig` at `pose`,
// against `points`.
double median_error(const Rig& rig, int v, const Eigen::Matrix4d& pose, const Eigen::Matrix3Xd& points) {
  std::vector<double> e;
  for (const BundleObservation& o : rig.observations) {
    if (o.view != v) continue;
    const Eigen::Vector3d Y = pose.topLeftCorner<3, 3>() * points.col(o.point) + pose.topRightCorner<3, 1>();
    e.push_back((Eigen::Vector2d(kK.fx * Y(0) / Y(2) + kK.cx, kK.fy * Y(1) / Y(2) + kK.cy) - o.pixel).norm());
  }
  std::nth_element(e.begin(), e.begin() + e.size() / 2, e.end());
  return e[e.size() / 2];
}

std::vector<Matrix6d> priors_of(const Rig& rig, double share) {
  std::vector<Matrix6d> H = reprojection_curvature(rig.poses, rig.K, rig.points, rig.observations);
  for (Matrix6d& h : H) h = pose_prior(h, share);
  return H;
}

TEST(AdjustBundle, BringsBackAViewThatDisagrees) {
  const Rig truth = facade_rig(6, 150, 1);
  struct Case {
    int view;
    double rot_deg, shift;
  };
  for (const Case& c : {Case{0, 1.0, 0.0}, Case{3, 0.5, 0.02}, Case{5, 2.0, 0.03}}) {
    SCOPED_TRACE(c.view);
    Rig rig = truth;
    rig.poses[c.view] = moved(rig.poses[c.view], c.rot_deg, c.shift);
    const std::vector<Matrix6d> priors = priors_of(truth, 0.1);
    const BundleSummary s = adjust_bundle(rig.poses, rig.K, rig.points, rig.observations, priors,
                                          BundleOptions());
    EXPECT_LT(s.cost_end, s.cost_start);
    EXPECT_GT(s.accepted, 0);
    // The tracks see the views against each other, not the set: what comes back is the
    // view's agreement with the others, its reprojection error against the points they fix.
    // Least squares share the correction, the set moving by a share of it.
    const double before = median_error(truth, c.view, moved(truth.poses[c.view], c.rot_deg, c.shift),
                                       truth.points);
    const double after = median_error(rig, c.view, rig.poses[c.view], rig.points);
    EXPECT_GT(before, 3.0);
    EXPECT_LT(after, 0.25 * before);
  }
}

TEST(AdjustBundle, LeavesAMotionOfTheWholeSetToThePriors) {
  Rig rig = facade_rig(5, 120, 2);
  // Every pose and point moved by one similarity: the tracks agree as before.
  const double s = 1.01;
  const Eigen::Matrix3d R = Eigen::AngleAxisd(0.02, Eigen::Vector3d(0.3, 1, 0.2).normalized()).toRotationMatrix();
  const Eigen::Vector3d t(0.05, -0.02, 0.03);
  for (Eigen::Matrix4d& pose : rig.poses) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() = pose.topLeftCorner<3, 3>() * R.transpose();
    m.topRightCorner<3, 1>() = s * pose.topRightCorner<3, 1>() - m.topLeftCorner<3, 3>() * t;
    pose = m;
  }
  rig.points = ((s * R * rig.points).colwise() + t).eval();
  const std::vector<Eigen::Matrix4d> given = rig.poses;
  const Eigen::Matrix3Xd given_points = rig.points;
  adjust_bundle(rig.poses, rig.K, rig.points, rig.observations, priors_of(rig, 0.1), BundleOptions());
  for (std::size_t v = 0; v < given.size(); ++v)
    EXPECT_LT(max_abs_diff(rig.poses[v], given[v]), 1e-9);
  EXPECT_LT(max_abs_diff(rig.points, given_points), 1e-9);
}

TEST(AdjustBundle, AWrongMatchPullsLittle) {
  const Rig truth = facade_rig(6, 150, 3);
  Rig rig = truth;
  // One observation of view 2 forty pixels off.
  for (BundleObservation& o : rig.observations)
    if (o.view == 2) {
      o.pixel += Eigen::Vector2d(40, -30);
      break;
    }
  adjust_bundle(rig.poses, rig.K, rig.points, rig.observations, priors_of(truth, 0.1), BundleOptions());
  // Pulled by a Huber threshold's worth among ~100 observations: every view still agrees
  // with the true points to a tenth of a pixel.
  for (int v = 0; v < 6; ++v) EXPECT_LT(median_error(truth, v, rig.poses[v], truth.points), 0.1);
}

TEST(AdjustBundle, NothingToAdjust) {
  Rig rig = facade_rig(3, 10, 4);
  const std::vector<Eigen::Matrix4d> given = rig.poses;
  const std::vector<Matrix6d> priors = priors_of(rig, 0.1);
  rig.observations.clear();
  const BundleSummary s = adjust_bundle(rig.poses, rig.K, rig.points, rig.observations, priors,
                                        BundleOptions());
  EXPECT_NEAR(s.cost_start, 0.0, 1e-20);
  for (std::size_t v = 0; v < given.size(); ++v) EXPECT_LT(max_abs_diff(rig.poses[v], given[v]), 1e-12);
  EXPECT_TRUE(reprojection_curvature(given, rig.K, rig.points, {})[0].isZero());
}

TEST(ReprojectionCurvature, JacobianAgreesWithDifferences) {
  const Rig rig = facade_rig(2, 1, 5);
  ASSERT_FALSE(rig.observations.empty());
  const BundleObservation& o = rig.observations.front();
  auto pixel = [&](const Eigen::Matrix4d& T) {
    const Eigen::Vector3d Y = T.topLeftCorner<3, 3>() * rig.points.col(o.point) + T.topRightCorner<3, 1>();
    return Eigen::Vector2d(kK.fx * Y(0) / Y(2) + kK.cx, kK.fy * Y(1) / Y(2) + kK.cy);
  };
  Eigen::Matrix<double, 2, 6> J;
  const double h = 1e-6;
  for (int k = 0; k < 6; ++k) {
    Twist xi = Twist::Zero();
    xi(k) = h;
    J.col(k) = (pixel((se3_exp(xi) * Rigid3d(rig.poses[o.view])).matrix()) -
                pixel((se3_exp(-xi) * Rigid3d(rig.poses[o.view])).matrix())) / (2 * h);
  }
  const Matrix6d H = reprojection_curvature(rig.poses, rig.K, rig.points, {o})[o.view];
  EXPECT_LT((H - J.transpose() * J).norm(), 1e-4 * H.norm());
  const Matrix6d P = pose_prior(H, 0.5);
  EXPECT_EQ(P.diagonal(), 0.5 * H.diagonal());
  EXPECT_EQ(Matrix6d(P.diagonal().asDiagonal()), P);
}

}  // namespace
}  // namespace velunor::test
