// COLMAP text model: what the files hold, read back by an independent reader.
#include "io/colmap_model.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

#include "camera/rigid3.h"
#include "helpers/colmap_reader.h"
#include "helpers/pose_fixtures.h"
#include "helpers/test_helpers.h"

namespace velunor {
namespace {

using test::max_abs_diff;

TEST(ColmapModel, RoundTripsPosesIntrinsicsAndNames) {
  test::ScratchDir dir;
  const Poses poses = {
      test::near_rigid_pose({1, 2, 3}, 0.4, {0.1, -0.2, 1.1}, 1e-4),
      test::near_rigid_pose({0, 0, 1}, M_PI - 1e-3, {-0.5, 0.25, 0.9}, 0.0),  // qw near zero
      test::near_rigid_pose({1, 0, 0}, -2.0, {0.0, 0.0, 2.0}, 1e-6),
  };
  const std::vector<std::string> names = {"color0.png", "color1.png", "color2.png"};
  const Intrinsics K = {586.22371, 586.72164, 324.66791, 236.66234};
  std::string error;
  ASSERT_TRUE(write_colmap_model(dir.path(), poses, names, K, 640, 480, error)) << error;

  test::ColmapModel model;
  ASSERT_TRUE(test::read_colmap_model(dir.path(), model, error)) << error;
  ASSERT_EQ(model.cameras.size(), 1u);
  const test::ColmapCamera& c = model.cameras[0];
  EXPECT_EQ(c.id, 1);
  EXPECT_EQ(c.model, "PINHOLE");
  EXPECT_EQ(c.width, 640);
  EXPECT_EQ(c.height, 480);
  ASSERT_EQ(c.params.size(), 4u);
  // Compared exactly, so the writer has to print enough digits for a double to come back from text
  // unchanged.
  EXPECT_EQ(c.params[0], K.fx);
  EXPECT_EQ(c.params[1], K.fy);
  EXPECT_EQ(c.params[2], K.cx + 0.5);  // pixel centres at half-integers
  EXPECT_EQ(c.params[3], K.cy + 0.5);

  ASSERT_EQ(model.images.size(), poses.size());
  for (size_t i = 0; i < poses.size(); ++i) {
    const test::ColmapImage& im = model.images[i];
    EXPECT_EQ(im.id, static_cast<int>(i) + 1);
    EXPECT_EQ(im.camera_id, 1);
    EXPECT_EQ(im.name, names[i]);
    EXPECT_EQ(im.points_line, "");
    EXPECT_NEAR(im.q.norm(), 1.0, 1e-15);
    // q and -q are the same rotation; the file holds the one whose real part is not negative, also
    // for the second pose, where qw is near zero.
    EXPECT_GE(im.q(0), 0.0);
    Eigen::Matrix4d expected = poses[i];
    // A quaternion can hold only a rotation, so the 3x3 block is replaced by its nearest rotation
    // before the comparison; the translation stays as given.
    expected.topLeftCorner<3, 3>() = nearest_rotation(poses[i].topLeftCorner<3, 3>());
    EXPECT_LT(max_abs_diff(im.world_to_camera(), expected), 1e-9) << i;
    // The same mesh point lands on the same pixel, COLMAP's convention half a pixel on.
    const Eigen::Vector4d X(0.05, -0.1, 0.2, 1.0);
    const Eigen::Vector4d a = expected * X, b = im.world_to_camera() * X;
    // The half pixel is added by hand on the left and is already in params[2] on the right:
    // 324.66791 + 0.5 = 325.16791.
    EXPECT_NEAR(K.fx * a(0) / a(2) + K.cx + 0.5, c.params[0] * b(0) / b(2) + c.params[2], 1e-7);
  }
  EXPECT_EQ(model.points, 0);
}

TEST(ColmapModel, NonFinitePoseOrMissingFolderIsAnError) {
  test::ScratchDir dir;
  Poses poses = {Eigen::Matrix4d::Identity()};
  // Entry (1, 3) is the y translation; the rotation block stays the identity, so the translation
  // alone causes the failure.
  poses[0](1, 3) = std::nan("");
  std::string error;
  EXPECT_FALSE(write_colmap_model(dir.path(), poses, {"a.png"}, {1, 1, 0, 0}, 4, 4, error));
  EXPECT_NE(error.find("image 1 (a.png)"), std::string::npos) << error;
  // Cleared so that the next search cannot match text left by the first failure.
  error.clear();
  // The folder does not exist, and the writer must report that instead of creating it.
  EXPECT_FALSE(write_colmap_model(dir.file("no/such"), {Eigen::Matrix4d::Identity()}, {"a.png"},
                                  {1, 1, 0, 0}, 4, 4, error));
  EXPECT_NE(error.find("cameras.txt"), std::string::npos) << error;
}

}  // namespace
}  // namespace velunor
