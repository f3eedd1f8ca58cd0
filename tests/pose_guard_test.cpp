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

}  // namespace
}  // namespace velunor
