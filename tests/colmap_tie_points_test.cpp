// A COLMAP model's tie points: observations moved from the photograph's lens into the pinhole
// of its undistorted photograph, in this program's pixel convention.
#include "io/colmap_tie_points.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

namespace velunor {
namespace {

// The pinhole pixel of a camera-frame point, this program's convention.
Eigen::Vector2d pinhole_pixel(const Intrinsics& K, const Eigen::Vector3d& p) {
  return {K.fx * p(0) / p(2) + K.cx, K.fy * p(1) / p(2) + K.cy};
}

TEST(ColmapTiePoints, ObservationsAreThePinholeProjectionsOfTheUndistortedPhotograph) {
  const std::vector<Camera> cameras = {
      {1, CameraModel::simple_radial, 640, 480, {510, 319, 241, -0.08}},
      {2, CameraModel::opencv, 800, 600, {700, 701, 400.5, 299.5, 0.1, -0.02, 0.001, -0.0005}},
      {3,
       CameraModel::full_opencv,
       800,
       600,
       {700, 702, 401, 298, -0.2, 0.05, 0.001, 0.002, -0.01, 0.02, 0.003, -0.004}},
      {4, CameraModel::pinhole, 640, 480, {500, 501, 320.5, 239.5}},
  };
  ColmapModel model;
  model.cameras = cameras;
  // Points sorted by id, as the readers leave them; ids with gaps.
  const std::vector<std::pair<long long, Eigen::Vector3d>> points = {
      {2, {0.1, -0.2, 0.3}}, {5, {-0.4, 0.25, -0.1}}, {40, {0.3, 0.3, 0.2}}};
  for (const auto& [id, xyz] : points) {
    ColmapPoint3D p;
    p.id = id;
    p.xyz = xyz;
    model.points.push_back(p);
  }
  for (const Camera& camera : cameras) {
    ColmapImage image;
    image.id = 10 + camera.id;
    image.camera_id = camera.id;
    const Eigen::Matrix3d R =
        Eigen::AngleAxisd(0.1 * camera.id, Eigen::Vector3d(0.3, 1, 0.2).normalized())
            .toRotationMatrix();
    image.cam_from_world.topLeftCorner<3, 3>() = R;
    image.cam_from_world.topRightCorner<3, 1>() = Eigen::Vector3d(0.05, -0.02, 3);
    // A feature without a point and one whose point the model lacks are left out.
    image.points2D.push_back({Eigen::Vector2d(10, 20), -1});
    for (auto it = points.rbegin(); it != points.rend(); ++it)
      image.points2D.push_back(
          {camera_to_pixel(camera, R * it->second + Eigen::Vector3d(0.05, -0.02, 3)), it->first});
    image.points2D.push_back({Eigen::Vector2d(30, 40), 7});
    model.images.push_back(image);
  }

  const TiePoints ties = tie_points_of(model);
  ASSERT_EQ(ties.points.cols(), static_cast<Eigen::Index>(points.size()));
  for (size_t k = 0; k < points.size(); ++k)
    EXPECT_EQ(ties.points.col(static_cast<Eigen::Index>(k)), points[k].second);
  ASSERT_EQ(ties.views.size(), model.images.size());
  EXPECT_EQ(ties.observations(), static_cast<long>(points.size() * model.images.size()));
  for (size_t i = 0; i < model.images.size(); ++i) {
    const Camera& camera = cameras[i];
    const Intrinsics K = undistorted_intrinsics(camera);
    const Eigen::Matrix4d& pose = model.images[i].cam_from_world;
    ASSERT_EQ(ties.views[i].size(), points.size()) << camera_model_name(camera.model);
    for (size_t k = 0; k < points.size(); ++k) {
      const TieObservation& o = ties.views[i][k];
      const Eigen::Vector3d X = ties.points.col(o.point);
      EXPECT_EQ(X, points[points.size() - 1 - k].second) << "file order kept";
      const Eigen::Vector3d p = pose.topLeftCorner<3, 3>() * X + pose.topRightCorner<3, 1>();
      EXPECT_LT((o.pixel - pinhole_pixel(K, p)).norm(), 1e-6) << camera_model_name(camera.model);
    }
  }
  // The pinhole camera keeps its own focal lengths: COLMAP's pixel less half a pixel.
  EXPECT_LT((ties.views[3][0].pixel - (model.images[3].points2D[1].xy - Eigen::Vector2d(0.5, 0.5)))
                .norm(),
            1e-9);
}

TEST(ColmapTiePoints, AModelWithoutPointsHasNone) {
  ColmapModel model;
  model.cameras = {{1, CameraModel::pinhole, 640, 480, {500, 501, 320.5, 239.5}}};
  ColmapImage image;
  image.camera_id = 1;
  image.points2D = {{Eigen::Vector2d(1, 2), 3}};
  model.images = {image};
  const TiePoints ties = tie_points_of(model);
  EXPECT_TRUE(ties.empty());
  EXPECT_EQ(ties.observations(), 0);
}

}  // namespace
}  // namespace velunor
