// Tie points anchoring a refinement: where the photograph and the tie points disagree on a
// pose, the weight decides how far each pulls, in both refinements.
#include <gtest/gtest.h>

#include <cmath>

#include "helpers/pose_fixtures.h"
#include "image/image_pyramid.h"
#include "pose/refine_pose.h"
#include "pose/refine_pose_robust.h"
#include "pose/residual.h"
#include "pose/tie_residual.h"

namespace velunor::test {
namespace {

// Tie points on every 37th vertex, observed where a camera at `tie_pose` would see them: a
// model whose poses lie a little off the photograph's.
ViewTies ties_at(const TexturedScene& s, const Eigen::Matrix4d& tie_pose) {
  ViewTies t;
  const int n = static_cast<int>(s.V.rows() / 37);
  t.points.resize(3, n);
  t.pixels.resize(2, n);
  for (int k = 0; k < n; ++k) {
    const Eigen::Vector3d p = s.V.row(37 * k).transpose();
    t.points.col(k) = p;
    const Eigen::Vector3d Y = tie_pose.topLeftCorner<3, 3>() * p + tie_pose.topRightCorner<3, 1>();
    const Intrinsics& K = s.intrinsics;
    t.pixels.col(k) << K.fx * Y(0) / Y(2) + K.cx, K.fy * Y(1) / Y(2) + K.cy;
  }
  return t;
}

// How far along the way from the photograph's pose (0) to the tie points' (1) a refined pose
// ended, by translation, the larger part of the offset used here.
double share_towards_ties(const Eigen::Matrix4d& refined, const Eigen::Matrix4d& photo,
                          const Eigen::Matrix4d& tie) {
  const Eigen::Vector3d d = tie.topRightCorner<3, 1>() - photo.topRightCorner<3, 1>();
  return (refined.topRightCorner<3, 1>() - photo.topRightCorner<3, 1>()).dot(d) / d.squaredNorm();
}

struct Refined {
  Eigen::Matrix4d classic, robust;
};

Refined refine_with_weight(const TexturedScene& s, const ViewTies& ties, double weight) {
  Refined out;
  const TieAnchor anchor{&ties, {s.intrinsics}, weight};
  VertexFlags all(static_cast<std::size_t>(s.V.rows()), true);
  out.classic = s.true_pose;
  std::string log;
  refine_view_pose(s.V, s.C, all, s.view, out.classic, {s.intrinsics, 30}, log, nullptr, anchor);

  const std::vector<PyramidLevel> pyramid = build_image_pyramid(s.view, s.intrinsics, 1);
  Eigen::Matrix3Xd points, colors;
  gather_visible(s.V, s.C, all, points, colors);
  RobustRefineOptions options;
  options.loss = RobustLoss::huber;
  options.max_iterations = 30;
  out.robust = s.true_pose;
  int step = 0;
  RefineSummary summary;
  refine_pose_at_level(points, colors, pyramid[0], options, out.robust, step, log, summary, anchor);
  return out;
}

TEST(TieAnchor, TheWeightSetsHowFarTiePointsPullAPoseFromWhereThePhotographPutsIt) {
  const TexturedScene s = make_textured_scene();
  // The model's pose: about 3 pixels to the side of the photograph's.
  const Eigen::Matrix4d tie_pose =
      rigid_pose(Eigen::Vector3d::UnitY(), 0.0, Eigen::Vector3d(0.006, -0.003, 0.0)) * s.true_pose;
  const ViewTies ties = ties_at(s, tie_pose);
  ASSERT_GE(ties.size(), kMinViewTies);

  // Weight 0: the photograph alone, which holds its own pose.
  const Refined off = refine_with_weight(s, ties, 0.0);
  EXPECT_LT(std::abs(share_towards_ties(off.classic, s.true_pose, tie_pose)), 0.05);
  EXPECT_LT(std::abs(share_towards_ties(off.robust, s.true_pose, tie_pose)), 0.05);
  // Equal stiffness meets part way (the curvatures' match is one of traces, not of every
  // direction); weight 10 ends close to the tie points.
  const Refined half = refine_with_weight(s, ties, 1.0);
  const Refined firm = refine_with_weight(s, ties, 10.0);
  for (const auto& [name, h, f] : {std::tuple{"classic", half.classic, firm.classic},
                                   std::tuple{"robust", half.robust, firm.robust}}) {
    const double at_half = share_towards_ties(h, s.true_pose, tie_pose);
    const double at_firm = share_towards_ties(f, s.true_pose, tie_pose);
    EXPECT_GT(at_half, 0.25) << name;
    EXPECT_LT(at_half, 0.9) << name;
    EXPECT_GT(at_firm, 0.7) << name;
    EXPECT_GT(at_firm, at_half + 0.05) << name;
    EXPECT_LT(at_firm, 1.02) << name;
  }
}

TEST(TieAnchor, TooFewTiePointsLeaveTheRefinementToThePhotograph) {
  const TexturedScene s = make_textured_scene();
  const Eigen::Matrix4d tie_pose =
      rigid_pose(Eigen::Vector3d::UnitY(), 0.0, Eigen::Vector3d(0.006, 0.0, 0.0)) * s.true_pose;
  ViewTies ties = ties_at(s, tie_pose);
  ties.points.conservativeResize(3, kMinViewTies - 1);
  ties.pixels.conservativeResize(2, kMinViewTies - 1);
  const Refined r = refine_with_weight(s, ties, 10.0);
  EXPECT_LT(std::abs(share_towards_ties(r.classic, s.true_pose, tie_pose)), 0.05);
  EXPECT_LT(std::abs(share_towards_ties(r.robust, s.true_pose, tie_pose)), 0.05);
}

}  // namespace
}  // namespace velunor::test
