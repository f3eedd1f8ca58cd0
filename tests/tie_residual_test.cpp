// Tie-point reprojection terms: the Jacobian against differences, the level scale, the robust
// kernel, and a pose recovered from tie points alone.
#include "pose/tie_residual.h"

#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <random>

#include "pose/se3.h"

namespace velunor::test {
namespace {

// Points spread in front of a camera at the origin looking down +z, and where a camera of
// `K` at `cam_from_mesh` shows them.
ViewTies ties_seen_from(const Eigen::Matrix4d& cam_from_mesh, const Intrinsics& K, int n,
                        unsigned seed) {
  std::mt19937 rng(seed);
  // Depths of 0.8 to 1.6 keep the points in front of the camera for the small motions used here,
  // so the division by Y(2) never meets zero.
  std::uniform_real_distribution<double> xy(-0.5, 0.5), z(0.8, 1.6);
  ViewTies t;
  t.points.resize(3, n);
  t.pixels.resize(2, n);
  for (int k = 0; k < n; ++k) {
    const Eigen::Vector3d p(xy(rng), xy(rng), z(rng));
    t.points.col(k) = p;
    const Eigen::Vector3d Y =
        cam_from_mesh.topLeftCorner<3, 3>() * p + cam_from_mesh.topRightCorner<3, 1>();
    t.pixels.col(k) << K.fx * Y(0) / Y(2) + K.cx, K.fy * Y(1) / Y(2) + K.cy;
  }
  return t;
}

const Intrinsics kK{525.0, 520.0, 319.5, 239.5};

// The twist multiplies from the left, so it moves the pose in the camera's frame, translation
// first and then rotation in radians. The difference steps and the Gauss-Newton update below apply
// theirs on the same side.
Eigen::Matrix4d moved(const Eigen::Matrix4d& pose, double a, double b, double c, double wx,
                      double wy, double wz) {
  Twist xi;
  xi << a, b, c, wx, wy, wz;
  return (se3_exp(xi) * Rigid3d(pose)).matrix();
}

TEST(TieResidual, GradientAndCurvatureMatchCentralDifferencesOfTheCostAtEveryLevelScale) {
  const Eigen::Matrix4d truth = Eigen::Matrix4d::Identity();
  const ViewTies ties = ties_seen_from(truth, kK, 40, 3);
  const Eigen::Matrix4d pose = moved(truth, 0.01, -0.02, 0.015, 0.01, -0.005, 0.02);
  // A plain squared loss (Huber with a threshold beyond every residual): the cost is then
  // e^2 / 2 summed, whose gradient is -g and whose Gauss-Newton curvature is H.
  RobustKernel l2;
  l2.loss = RobustLoss::huber;
  l2.c = 1e9;
  for (double s : {1.0, 0.5, 0.125}) {
    const TieCamera camera{kK, s, s};
    const TieTerms t = tie_terms(ties, camera, pose, l2, true);
    ASSERT_EQ(t.measured, ties.size());
    for (int a = 0; a < 6; ++a) {
      Twist d = Twist::Zero();
      const double h = 1e-6;
      d(a) = h;
      const double up = tie_terms(ties, camera, (se3_exp(d) * Rigid3d(pose)).matrix(), l2, false).cost;
      const double down = tie_terms(ties, camera, (se3_exp(-d) * Rigid3d(pose)).matrix(), l2, false).cost;
      // The tolerance is relative for large components and absolute near zero: g(a) = 1000 allows
      // a difference of about 0.1, g(a) = 0 one of 1e-4.
      EXPECT_NEAR((up - down) / (2 * h), -t.g(a), 1e-4 * (1 + std::abs(t.g(a)))) << "s " << s << " a " << a;
    }
    // H = J^T J: positive definite with forty points, and scales with s^2.
    EXPECT_GT(Eigen::LDLT<Matrix6d>(t.H).rcond(), 0.0);
    const TieTerms full = tie_terms(ties, {kK, 1.0, 1.0}, pose, l2, true);
    // At s = 0.5 the residuals and the rows of J are halved, so H must be a quarter of the
    // full-size one.
    EXPECT_LT((t.H - s * s * full.H).norm(), 1e-9 * full.H.norm());
  }
}

TEST(TieResidual, LengthsSkipPointsBehindTheCameraAndTermsCountThemAtTheCeiling) {
  ViewTies ties = ties_seen_from(Eigen::Matrix4d::Identity(), kK, 5, 4);
  ties.points(2, 1) = -1.0;
  std::vector<double> lengths;
  tie_residual_lengths(ties, {kK}, Eigen::Matrix4d::Identity(), lengths);
  EXPECT_EQ(lengths.size(), 4u);
  for (double e : lengths) EXPECT_LT(e, 1e-9);
  RobustKernel k;
  k.loss = RobustLoss::huber;
  k.c = 2.0;
  const TieTerms t = tie_terms(ties, {kK}, Eigen::Matrix4d::Identity(), k, true);
  EXPECT_EQ(t.measured, 4);
  // The four points in front are reprojected by the pose that made their pixels, so they cost
  // practically nothing and the sum is the single ceiling value of point 1.
  EXPECT_DOUBLE_EQ(t.cost, k.outside_cost());
}

TEST(TieResidual, KernelFollowsTheMedianButNeverDropsBelowAPixel) {
  struct Case {
    std::vector<double> lengths;
    double c;
  };
  // The expected threshold is three times the median, held at 1 or above: 0.2 gives 0.6, raised to
  // 1, and 20 gives 60. In the last case 0.5 gives 1.5, untouched by the outlier of 100.
  for (const Case& c : {Case{{0.1, 0.2, 0.3}, 1.0}, Case{{10, 20, 30}, 60.0},
                        Case{{0.5, 0.5, 100}, 1.5}}) {
    std::vector<double> lengths = c.lengths;
    const RobustKernel k = tie_kernel(lengths);
    EXPECT_EQ(k.loss, RobustLoss::huber);
    EXPECT_DOUBLE_EQ(k.c, c.c);
  }
}

TEST(TieResidual, ScaleMakesTheTiesAsStiffAsThePhotographTimesTheWeight) {
  // The traces are 24 and 3, so the ties need a factor of 8 to match, which the weight multiplies.
  // Ties without curvature give 0 instead of a division by zero.
  Matrix6d photo = Matrix6d::Identity() * 4.0, ties = Matrix6d::Identity() * 0.5;
  EXPECT_DOUBLE_EQ(tie_scale(1.0, photo, ties), 8.0);
  EXPECT_DOUBLE_EQ(tie_scale(10.0, photo, ties), 80.0);
  EXPECT_EQ(tie_scale(0.0, photo, ties), 0.0);
  EXPECT_EQ(tie_scale(1.0, photo, Matrix6d::Zero()), 0.0);
}

TEST(TieResidual, GaussNewtonOnTiesAloneRecoversAPoseFromThreeDegreesOffDespiteWrongMatches) {
  const Eigen::Matrix4d truth = moved(Eigen::Matrix4d::Identity(), 0.05, -0.02, 0.1, 0.1, 0.2, -0.05);
  ViewTies ties = ties_seen_from(truth, kK, 200, 5);
  std::mt19937 rng(6);
  std::normal_distribution<double> noise(0.0, 0.3);
  for (int k = 0; k < ties.size(); ++k) ties.pixels.col(k) += Eigen::Vector2d(noise(rng), noise(rng));
  for (int k = 0; k < 4; ++k) ties.pixels.col(k * 50) += Eigen::Vector2d(40, -30);  // wrong matches
  const double deg = EIGEN_PI / 180;
  Eigen::Matrix4d pose = moved(truth, 0.03, 0.02, -0.03, 3 * deg, -2 * deg, 1 * deg);
  for (int it = 0; it < 20; ++it) {
    std::vector<double> lengths;
    // The lengths are measured again at each pose, so the kernel starts wide and narrows as the
    // fit improves. With noise of 0.3 pixels the median settles near 0.35 and the threshold near
    // 1.06, far below the 50 pixels of a wrong match, whose pull is then capped.
    tie_residual_lengths(ties, {kK}, pose, lengths);
    const TieTerms t = tie_terms(ties, {kK}, pose, tie_kernel(lengths), true);
    // g is already the negative gradient, so the solved step is applied without a change of sign.
    pose = (se3_exp(Eigen::LDLT<Matrix6d>(t.H).solve(t.g)) * Rigid3d(pose)).matrix();
  }
  const Twist off = se3_log(Rigid3d(pose) * Rigid3d(truth).inverse());
  EXPECT_LT(off.tail<3>().norm() / deg, 0.05);
  EXPECT_LT(off.head<3>().norm(), 1e-3);
}

}  // namespace
}  // namespace velunor::test
