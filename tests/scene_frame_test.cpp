// How a scene's size and place set the depth planes, tolerances and drawing origin.
#include "camera/scene_frame.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "camera/projection.h"

namespace velunor {
namespace {

// A 0.6-unit box of points about `centre`, seen by two cameras 1.2 and 1.5 units away.
struct Fixture {
  Eigen::MatrixXd V;
  Poses poses;
  ViewCamera camera{{500, 500, 319.5, 239.5}, 640, 480};
};

Fixture scene(double scale, const Eigen::Vector3d& shift) {
  Fixture f;
  f.V.resize(27, 3);
  int k = 0;
  for (int x = -1; x <= 1; ++x)
    for (int y = -1; y <= 1; ++y)
      for (int z = -1; z <= 1; ++z) f.V.row(k++) = Eigen::RowVector3d(x, y, z) * 0.3;
  for (double distance : {1.2, 1.5}) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.3 * distance, Eigen::Vector3d::UnitY()).matrix();
    pose(2, 3) = distance;
    f.poses.push_back(pose);
  }
  // Scaling and shifting the world: X' = s X + shift, so t' = s t - R shift.
  f.V = (f.V * scale).rowwise() + shift.transpose();
  for (Eigen::Matrix4d& pose : f.poses) {
    const Eigen::Matrix3d R = pose.topLeftCorner<3, 3>();
    pose.topRightCorner<3, 1>() = scale * pose.topRightCorner<3, 1>() - R * shift;
  }
  return f;
}

SceneFrame frame_of(const Fixture& f, std::vector<ViewDepths>* depths_out = nullptr) {
  std::vector<ViewDepths> depths;
  for (const Eigen::Matrix4d& pose : f.poses) depths.push_back(view_depths(f.V, pose, f.camera));
  if (depths_out) *depths_out = depths;
  return choose_scene_frame(f.V, depths);
}

TEST(SceneFrame, AHomeSizedSceneKeepsTheDefaultPlanesAndTolerances) {
  std::vector<ViewDepths> depths;
  const SceneFrame frame = frame_of(scene(1, Eigen::Vector3d::Zero()), &depths);
  EXPECT_FALSE(frame.adapted);
  EXPECT_EQ(frame.scale, 1.0);
  EXPECT_TRUE(frame.origin.isZero(0));
  for (const ViewDepths& d : depths) {
    EXPECT_EQ(d.count, 27);
    const DepthRange range = view_depth_range(frame, d);
    EXPECT_EQ(range.near_plane, 0.1f);
    EXPECT_EQ(range.far_plane, 10.0f);
  }
}

TEST(SceneFrame, ScaledAndShiftedScenesGetTheirOwnUnitAndOrigin) {
  const struct {
    double scale;
    Eigen::Vector3d shift;
    double expected_scale;
    bool recentred;
  } cases[] = {
      {1000, Eigen::Vector3d::Zero(), 1000, false},    // millimetres
      {0.001, Eigen::Vector3d::Zero(), 0.001, false},  // kilometres
      {10, Eigen::Vector3d::Zero(), 10, false},
      {1, Eigen::Vector3d(1e6, 5e6, 0), 1, true},      // georeferenced
      {1000, Eigen::Vector3d(1e9, 5e9, 0), 1000, true},
  };
  for (const auto& c : cases) {
    std::vector<ViewDepths> depths;
    const Fixture f = scene(c.scale, c.shift);
    const SceneFrame frame = frame_of(f, &depths);
    EXPECT_TRUE(frame.adapted) << c.scale;
    EXPECT_DOUBLE_EQ(frame.scale, c.expected_scale) << c.scale;
    EXPECT_DOUBLE_EQ(frame.length(kDepthTolerance), kDepthTolerance * c.expected_scale);
    if (c.recentred) EXPECT_LT((frame.origin - c.shift).norm(), 1e-9 * c.shift.norm());
    else EXPECT_TRUE(frame.origin.isZero(0));
    for (const ViewDepths& d : depths) {
      // Every imaged vertex lies between the view's planes, which keep depth precision.
      const DepthRange range = view_depth_range(frame, d);
      EXPECT_EQ(d.count, 27);
      EXPECT_LT(range.near_plane, d.nearest);
      EXPECT_GT(range.far_plane, d.farthest);
      EXPECT_LE(range.far_plane / range.near_plane, 1.0001e4);
    }
  }
}

TEST(SceneFrame, AStrayVertexFarAlongTheViewDoesNotStretchThePlanes) {
  Fixture f = scene(1, Eigen::Vector3d::Zero());
  const Eigen::Matrix4d& pose = f.poses[0];
  // On the first camera's optical axis, 1e300 units away.
  const Eigen::Vector3d axis = pose.topLeftCorner<3, 3>().row(2).transpose();
  const Eigen::Vector3d centre = -pose.topLeftCorner<3, 3>().transpose() * pose.topRightCorner<3, 1>();
  f.V.conservativeResize(f.V.rows() + 1, 3);
  f.V.row(f.V.rows() - 1) = (centre + 1e300 * axis).transpose();
  std::vector<ViewDepths> depths;
  const SceneFrame frame = frame_of(f, &depths);
  EXPECT_EQ(depths[0].count, 27);  // the stray vertex is left out
  EXPECT_LT(depths[0].farthest, 2.0);
  EXPECT_FALSE(frame.adapted);  // and the rest of the scene is as it was
}

TEST(SceneFrame, PlanesWidenToWhatAViewImagesWithinLimits) {
  SceneFrame frame;
  frame.adapted = true;
  const DepthRange wide = view_depth_range(frame, {0.02, 50, 3, 10});
  EXPECT_FLOAT_EQ(wide.near_plane, 0.018f);
  EXPECT_FLOAT_EQ(wide.far_plane, 55.0f);
  // A camera standing in the mesh (a room): the near plane stops where precision would go.
  const DepthRange room = view_depth_range(frame, {1e-6, 8, 2, 10});
  EXPECT_FLOAT_EQ(room.near_plane, 1e-3f);
  EXPECT_FLOAT_EQ(room.far_plane, 10.0f);
  // A view that images nothing keeps the planes of the scene's unit.
  frame.scale = 100;
  const DepthRange none = view_depth_range(frame, ViewDepths());
  EXPECT_FLOAT_EQ(none.near_plane, 10.0f);
  EXPECT_FLOAT_EQ(none.far_plane, 1000.0f);
}

TEST(SceneFrame, PosesInTheFrameSeeTheSamePixels) {
  const Fixture f = scene(1000, Eigen::Vector3d(1e9, 5e9, 0));
  const SceneFrame frame = frame_of(f);
  const Eigen::MatrixXd local = points_in_frame(f.V, frame);
  EXPECT_LT(local.cwiseAbs().maxCoeff(), 1.0);  // the box, in units of the frame
  for (const Eigen::Matrix4d& pose : f.poses) {
    const Eigen::Matrix4d in_frame = pose_in_frame(pose, frame);
    for (Eigen::Index k = 0; k < f.V.rows(); ++k) {
      const Eigen::Vector2d a = project_to_pixel(pose, f.V.row(k).transpose(), f.camera.K);
      const Eigen::Vector2d b = project_to_pixel(in_frame, local.row(k).transpose(), f.camera.K);
      EXPECT_LT((a - b).norm(), 1e-6) << k;
    }
    const Eigen::Matrix4d back = pose_from_frame(in_frame, frame);
    EXPECT_LT((back - pose).cwiseAbs().maxCoeff(), 1e-15 * pose.cwiseAbs().maxCoeff());
  }
  // Recentring alone keeps what a camera sees, in double precision.
  const Eigen::Matrix4d shifted = cam_from_recentred(f.poses[0], frame.origin);
  const Eigen::Vector4d X(f.V(0, 0), f.V(0, 1), f.V(0, 2), 1);
  const Eigen::Vector4d Xc(X(0) - frame.origin(0), X(1) - frame.origin(1), X(2) - frame.origin(2), 1);
  EXPECT_LT(((f.poses[0] * X) - (shifted * Xc)).norm(), 1e-6);
}

}  // namespace
}  // namespace velunor
