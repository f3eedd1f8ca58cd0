// Triangulation of a track's point: exact recovery on several rigs, noise and a wrong
// observation, the similarity invariance, and the degenerate inputs that must fail.
#include "tracks/triangulate.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>

#include "helpers/pose_fixtures.h"

namespace velunor::test {
namespace {

const Intrinsics kK{525.0, 520.0, 319.5, 239.5};

// Cameras on an arc of `spread_deg` around the point p0, `distance` from it, looking at it.
std::vector<Eigen::Matrix4d> arc_rig(int n, double spread_deg, double distance) {
  std::vector<Eigen::Matrix4d> rig;
  for (int k = 0; k < n; ++k) {
    const double a = n == 1 ? 0.0 : (spread_deg * (k / double(n - 1) - 0.5)) * M_PI / 180.0;
    // Camera centre at (distance sin a, 0.05 k, -distance cos a), its optical axis (R^T e_z)
    // turned by -a about y, so that it faces the origin.
    const Eigen::Vector3d centre(distance * std::sin(a), 0.05 * k, -distance * std::cos(a));
    const Eigen::Matrix3d R = Eigen::AngleAxisd(a, Eigen::Vector3d::UnitY()).toRotationMatrix();
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() = R;
    pose.topRightCorner<3, 1>() = -R * centre;
    rig.push_back(pose);
  }
  return rig;
}

std::vector<PointObservation> observe(const std::vector<Eigen::Matrix4d>& rig,
                                      const Eigen::Vector3d& X, const Intrinsics& K) {
  std::vector<PointObservation> obs;
  for (const Eigen::Matrix4d& pose : rig) {
    const Eigen::Vector3d Y = pose.topLeftCorner<3, 3>() * X + pose.topRightCorner<3, 1>();
    obs.push_back({pose, K, Eigen::Vector2d(K.fx * Y(0) / Y(2) + K.cx, K.fy * Y(1) / Y(2) + K.cy)});
  }
  return obs;
}

struct RigCase {
  const char* name;
  int views;
  double spread_deg;
  double distance;
};

TEST(TriangulatePoint, RecoversExactPointsOnEveryRig) {
  const RigCase cases[] = {{"two views, 10 deg", 2, 10, 2.0},
                           {"three views, 40 deg", 3, 40, 1.5},
                           {"eight views, 90 deg", 8, 90, 3.0},
                           {"two views, 3 deg, far", 2, 3, 8.0}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  for (const RigCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Eigen::Matrix4d> rig = arc_rig(c.views, c.spread_deg, c.distance);
    for (int k = 0; k < 10; ++k) {
      const Eigen::Vector3d X(u(rng), u(rng), u(rng));
      const Triangulation t = triangulate_point(observe(rig, X, kK), TriangulateOptions());
      EXPECT_TRUE(t.ok);
      EXPECT_TRUE(t.in_front);
      EXPECT_LT((t.point - X).norm(), 1e-7 * c.distance);
      EXPECT_LT(t.median_error_px, 1e-6);
      EXPECT_NEAR(t.max_angle_deg, c.spread_deg, 0.6 * c.spread_deg);
    }
  }
}

TEST(TriangulatePoint, NoiseAndOneWrongObservation) {
  const std::vector<Eigen::Matrix4d> rig = arc_rig(6, 60, 2.0);
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 0.5);
  const Eigen::Vector3d X(0.1, -0.05, 0.2);
  std::vector<PointObservation> obs = observe(rig, X, kK);
  for (PointObservation& o : obs) o.pixel += Eigen::Vector2d(noise(rng), noise(rng));
  const Triangulation clean = triangulate_point(obs, TriangulateOptions());
  EXPECT_TRUE(clean.ok);
  EXPECT_LT(clean.median_error_px, 1.5);
  // A match 40 pixels off pulls a least-squares point far; the Huber loss keeps it near.
  obs[2].pixel += Eigen::Vector2d(40.0, -25.0);
  TriangulateOptions squares;
  squares.huber_px = 1e9;
  const Triangulation robust = triangulate_point(obs, TriangulateOptions());
  const Triangulation plain = triangulate_point(obs, squares);
  EXPECT_TRUE(robust.ok);
  EXPECT_LT((robust.point - X).norm(), 0.5 * (plain.point - X).norm());
  EXPECT_LT(robust.median_error_px, 2.0);
}

TEST(TriangulatePoint, FollowsASimilarityOfTheWholeScene) {
  const std::vector<Eigen::Matrix4d> rig = arc_rig(4, 50, 2.0);
  const Eigen::Vector3d X(0.2, 0.1, -0.1);
  const Triangulation base = triangulate_point(observe(rig, X, kK), TriangulateOptions());
  // x' = s R x + t maps cam_from_mesh to cam_from_mesh * inverse(S), pose scale removed.
  const double s = 1000.0;
  const Eigen::Matrix3d R = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
  const Eigen::Vector3d t(1e5, -3e4, 250.0);
  std::vector<Eigen::Matrix4d> moved;
  for (const Eigen::Matrix4d& pose : rig) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() = pose.topLeftCorner<3, 3>() * R.transpose();
    m.topRightCorner<3, 1>() = s * pose.topRightCorner<3, 1>() - m.topLeftCorner<3, 3>() * t;
    moved.push_back(m);
  }
  std::vector<PointObservation> obs = observe(rig, X, kK);
  for (std::size_t k = 0; k < obs.size(); ++k) obs[k].cam_from_mesh = moved[k];
  const Triangulation far = triangulate_point(obs, TriangulateOptions());
  EXPECT_TRUE(far.ok);
  EXPECT_LT((far.point - (s * R * base.point + t)).norm(), 1e-6 * s);
}

TEST(TriangulatePoint, DegenerateInputsFail) {
  const Eigen::Vector3d X(0.0, 0.0, 0.0);
  const std::vector<Eigen::Matrix4d> rig = arc_rig(3, 30, 2.0);
  // One observation fixes no point.
  EXPECT_FALSE(triangulate_point(observe({rig[0]}, X, kK), TriangulateOptions()).ok);
  EXPECT_FALSE(triangulate_point({}, TriangulateOptions()).ok);
  // Two cameras at one centre: no parallax, however exact the pixels.
  Eigen::Matrix4d turned = rig[0];
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.05, Eigen::Vector3d::UnitY()).toRotationMatrix();
  turned.topLeftCorner<3, 3>() = turn * rig[0].topLeftCorner<3, 3>();
  turned.topRightCorner<3, 1>() = turn * rig[0].topRightCorner<3, 1>();
  const Triangulation same_centre = triangulate_point(observe({rig[0], turned}, X, kK),
                                                      TriangulateOptions());
  EXPECT_FALSE(same_centre.ok);
  // The middle camera turned half about its vertical axis looks away from the point; no point
  // lies in front of it and of the outer two.
  const Eigen::Matrix3d half = Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitY()).toRotationMatrix();
  Eigen::Matrix4d away = Eigen::Matrix4d::Identity();
  away.topLeftCorner<3, 3>() = half * rig[1].topLeftCorner<3, 3>();
  away.topRightCorner<3, 1>() = half * rig[1].topRightCorner<3, 1>();
  std::vector<PointObservation> obs = observe({rig[0], rig[2]}, X, kK);
  obs.push_back({away, kK, Eigen::Vector2d(kK.cx, kK.cy)});
  const Triangulation behind = triangulate_point(obs, TriangulateOptions());
  EXPECT_FALSE(behind.ok);
  EXPECT_FALSE(behind.in_front);
}

TEST(TriangulatePoint, AGoodStartWinsOverAWorseOne) {
  const std::vector<Eigen::Matrix4d> rig = arc_rig(3, 30, 2.0);
  const Eigen::Vector3d X(0.05, 0.02, 0.1);
  const std::vector<PointObservation> obs = observe(rig, X, kK);
  const Eigen::Vector3d near_start = X + Eigen::Vector3d(0.01, 0, 0);
  const Eigen::Vector3d far_start(5.0, 5.0, 5.0);
  for (const Eigen::Vector3d* start : {&near_start, &far_start}) {
    const Triangulation t = triangulate_point(obs, TriangulateOptions(), start);
    EXPECT_TRUE(t.ok);
    EXPECT_LT((t.point - X).norm(), 1e-6);
  }
}

}  // namespace
}  // namespace velunor::test
