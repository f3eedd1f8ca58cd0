// A refined pose that fits its photograph worse than the start pose is not returned.
#include "app/pose_guard.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "app/cluster.h"
#include "image/image_pyramid.h"
#include "io/image_set.h"
#include "tools/procedural_mesh.h"
#include "tools/rasterizer.h"
#include "tools/scene_generator.h"

namespace velunor {
namespace {

Eigen::Matrix4d turned(const Eigen::Matrix4d& pose, double degrees) {
  Eigen::Matrix4d r = Eigen::Matrix4d::Identity();
  r.topLeftCorner<3, 3>() =
      Eigen::AngleAxisd(degrees * EIGEN_PI / 180.0, Eigen::Vector3d(0.3, 1.0, 0.2).normalized())
          .toRotationMatrix();
  return r * pose;
}

// Three views of a textured blob with their true colours; each view's start and refined
// pose is the truth or the truth turned by 1.5 degrees.
TEST(PoseGuard, AViewThatGotWorseGetsItsStartPoseBackAndIsRecorded) {
  Scene scene;
  make_blob_mesh(6000, 4, 0.6, scene.V, scene.F);
  const Eigen::MatrixXd rgb = pattern_colors(scene.V);
  const Intrinsics K{262.5, 262.5, 159.5, 119.5};
  const Poses truth = orbit_poses(3, 1.3);
  std::vector<VertexFlags> seen;
  std::vector<RasterVertex> projected;
  for (const Eigen::Matrix4d& pose : truth) {
    const PinholeCamera camera{pose, K, 320, 240};
    cv::Mat bgr, depth;
    project_mesh(scene.V, camera, projected);
    rasterize_mesh(projected, scene.F, rgb, camera, 0.0, Eigen::Vector3d(0.2, 0.2, 0.2), bgr,
                   depth);
    seen.push_back(depth_visible_vertices(projected, camera, depth, 0.005, 10));
    View view;
    bgr.convertTo(view.image_rgb, CV_8UC3, 255.0);
    make_view_images(view);
    scene.views.push_back(view);
    scene.cameras.push_back({K, 320, 240});
  }
  scene.block = {0, 3};
  Pyramids pyramids;
  for (const View& view : scene.views) pyramids.push_back(build_image_pyramid(view, K, 1));

  Estimate e;
  e.C = rgb.rowwise().reverse();  // the photographs' channel order
  e.visible = seen;
  const Poses start = {truth[0], turned(truth[1], 1.5), truth[2]};
  e.poses = {turned(truth[0], 1.5), truth[1], truth[2]};

  SingleProcess cluster;
  const PhaseInputs in{cluster, scene, pyramids, seen};
  RunRecord record;
  EXPECT_TRUE(keep_poses_no_worse(in, start, e, record));
  EXPECT_TRUE(e.poses[0].isApprox(start[0]));  // got worse: back to the start
  EXPECT_TRUE(e.poses[1].isApprox(truth[1]));  // got better: refined pose kept
  EXPECT_TRUE(e.poses[2].isApprox(truth[2]));  // unchanged: kept
  ASSERT_EQ(record.kept_start_poses.size(), 1u);
  EXPECT_EQ(record.kept_start_poses[0].view, 0);
  EXPECT_GT(record.kept_start_poses[0].refined_cost, 2 * record.kept_start_poses[0].start_cost);
  EXPECT_TRUE(record.kept_start_poses[0].worse);

  // Nothing worse: nothing changes.
  RunRecord again;
  EXPECT_FALSE(keep_poses_no_worse(in, start, e, again));
  EXPECT_TRUE(again.kept_start_poses.empty());
}

// Views of a blob with tie points on every 10th vertex observed at the true poses; no
// photographs, which the tie point and move checks do not read.
Scene tied_scene(const Poses& truth, const Intrinsics& K) {
  Scene scene;
  make_blob_mesh(6000, 4, 0.6, scene.V, scene.F);
  scene.ties.points = scene.V(Eigen::seq(0, Eigen::last, 10), Eigen::all).transpose();
  scene.ties.views.resize(truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i) {
    View view;
    view.image_name = "photo" + std::to_string(i) + ".jpg";
    scene.views.push_back(view);
    scene.cameras.push_back({K, 320, 240});
    for (Eigen::Index k = 0; k < scene.ties.points.cols(); ++k) {
      const Eigen::Vector4d Y = truth[i] * scene.ties.points.col(k).homogeneous();
      if (Y(2) <= 0) continue;
      scene.ties.views[i].push_back(
          {static_cast<int>(k), Eigen::Vector2d(K.fx * Y(0) / Y(2) + K.cx, K.fy * Y(1) / Y(2) + K.cy)});
    }
  }
  scene.block = {0, static_cast<int>(truth.size())};
  prepare_tie_rows(scene);
  return scene;
}

TEST(PoseGuard, AViewWhoseTiePointsReprojectWorseGetsItsStartPoseBackNamedByItsPhotograph) {
  const Intrinsics K{262.5, 262.5, 159.5, 119.5};
  const Poses truth = orbit_poses(3, 1.3);
  const Scene scene = tied_scene(truth, K);
  // View 0 refined away from its tie points, view 1 onto them, view 2 a hair off (noise).
  const Poses start = {truth[0], turned(truth[1], 1.0), truth[2]};
  Estimate e;
  e.poses = {turned(truth[0], 0.5), truth[1], turned(truth[2], 0.001)};
  RunRecord record;
  EXPECT_TRUE(keep_tie_points_no_worse(scene, start, e, record));
  EXPECT_TRUE(e.poses[0].isApprox(start[0]));
  EXPECT_TRUE(e.poses[1].isApprox(truth[1]));
  EXPECT_FALSE(e.poses[2].isApprox(start[2]));
  ASSERT_EQ(record.kept_start_poses.size(), 1u);
  const KeptStartPose& kept = record.kept_start_poses[0];
  EXPECT_EQ(kept.view, 0);
  EXPECT_EQ(kept.measure, "tie points");
  EXPECT_EQ(kept.image, "photo0.jpg");
  EXPECT_LT(kept.start_cost, 1e-6);
  EXPECT_GT(kept.refined_cost, 1.0);
  ASSERT_EQ(record.tie_points.size(), 3u);
  EXPECT_GT(record.tie_points[1].start_px, 1.0);
  EXPECT_LT(record.tie_points[1].end_px, 1e-6);
  EXPECT_EQ(record.tie_points[0].observed, static_cast<int>(scene.ties.views[0].size()));
}

TEST(PoseGuard, AViewWithoutTiePointsThatRanFarOffIsRestoredOrOnlyNamed) {
  const Intrinsics K{262.5, 262.5, 159.5, 119.5};
  const Poses truth = orbit_poses(5, 1.3);
  Scene scene = tied_scene(truth, K);
  scene.ties = TiePoints();
  prepare_tie_rows(scene);
  // Every view moves about half a degree (a few pixels); view 3 runs six degrees off.
  Poses refined;
  for (int i = 0; i < 5; ++i) refined.push_back(turned(truth[i], i == 3 ? 6.0 : 0.4 + 0.05 * i));
  for (const bool restore : {true, false}) {
    Estimate e;
    e.poses = refined;
    RunRecord record;
    EXPECT_EQ(keep_moves_in_line(scene, truth, e, record, restore), restore);
    const std::vector<KeptStartPose>& named = restore ? record.kept_start_poses : record.far_moves;
    ASSERT_EQ(named.size(), 1u) << restore;
    EXPECT_EQ(named[0].view, 3);
    EXPECT_EQ(named[0].measure, "move");
    EXPECT_GT(named[0].refined_cost, 5 * named[0].start_cost);
    for (int i = 0; i < 5; ++i)
      EXPECT_TRUE(e.poses[i].isApprox(restore && i == 3 ? truth[i] : refined[i])) << i;
  }
  // Views that all moved alike, however far, are in line.
  Estimate alike;
  for (int i = 0; i < 5; ++i) alike.poses.push_back(turned(truth[i], 3.0));
  RunRecord none;
  EXPECT_FALSE(keep_moves_in_line(scene, truth, alike, none, true));
  EXPECT_TRUE(none.kept_start_poses.empty());
}

}  // namespace
}  // namespace velunor
