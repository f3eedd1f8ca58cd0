/*
 * Checks the conversion between the poses of a pose file and camera-from-mesh poses, and from the
 * latter to an OpenGL view matrix. A file pose M maps camera points into a shifted mesh frame, so
 * a mesh point X reaches the camera as M.inverse() * (X + offset), with offset (-1.5, -1.5, 0.5).
 * The tests run this in both directions, for one pose and for a list, and cover the checks that
 * tell unusable matrices from rigid ones.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <cmath>

#include "camera/frames.h"
#include "helpers/pose_fixtures.h"
#include "helpers/test_helpers.h"

namespace velunor {
namespace {

using test::max_abs_diff;
using test::rigid_pose;

// The tests below pick entries 1, 2 and 3 by index, so new poses belong at the end.
const Poses kPoses = {
    Eigen::Matrix4d::Identity(),
    rigid_pose({0, 1, 0}, 0.2, {1, 2, 3}),
    rigid_pose({1, 1, 0}, -1.3, {-0.5, 0, 4}),
    rigid_pose({1, -2, 0.5}, 2.9, {-3, 4, 2}),
    rigid_pose({0.3, 0.3, -1}, 0.01, {0, 0, 0.95}),
};

TEST(PoseFileConvention, MeshPointsGoThroughTheShiftedInverse) {
  for (const Eigen::Matrix4d& M : kPoses) {
    const Eigen::Matrix4d P = cam_from_mesh_from_file(M);
    for (const Eigen::Vector4d& X :
         {Eigen::Vector4d(0.1, -0.4, 0.9, 1.0), Eigen::Vector4d(1.5, 1.5, -0.5, 1.0)}) {
      // For the first point, (0.1, -0.4, 0.9) becomes (-1.4, -1.9, 1.4).
      const Eigen::Vector4d shifted(X(0) - 1.5, X(1) - 1.5, X(2) + 0.5, 1.0);
      EXPECT_LT(max_abs_diff(P * X, M.inverse() * shifted), 1e-12);
    }
    // The file's matrix takes camera points back to the frame where the mesh is shifted.
    const Eigen::Matrix4d back = file_pose_from_cam_from_mesh(P);
    const Eigen::Vector4d X(0.2, -0.1, 0.3, 1.0);
    Eigen::Vector4d shifted = X;
    shifted.head<3>() += kPoseFileOffset;
    EXPECT_LT(max_abs_diff(back * (P * X), shifted), 1e-12);
  }
}

TEST(PoseFileConvention, RoundTripsBothWays) {
  Poses cam_from_mesh;
  // The list version returns -1 when every pose could be inverted, otherwise the index of the
  // first that could not.
  ASSERT_EQ(cam_from_mesh_from_file(kPoses, cam_from_mesh), -1);
  ASSERT_EQ(cam_from_mesh.size(), kPoses.size());
  const Poses file_poses = file_poses_from_cam_from_mesh(cam_from_mesh);
  ASSERT_EQ(file_poses.size(), kPoses.size());
  for (std::size_t i = 0; i < kPoses.size(); ++i) {
    // List and single conversions must agree exactly, whereas the round trip passes through two
    // inversions and gets a tolerance.
    EXPECT_EQ(cam_from_mesh[i], cam_from_mesh_from_file(kPoses[i])) << i;
    EXPECT_EQ(file_poses[i], file_pose_from_cam_from_mesh(cam_from_mesh[i])) << i;
    EXPECT_LT(max_abs_diff(file_poses[i], kPoses[i]), 1e-12) << i;
    EXPECT_LT(
        max_abs_diff(cam_from_mesh_from_file(file_pose_from_cam_from_mesh(kPoses[i])), kPoses[i]),
        1e-12)
        << i;
  }
}

TEST(PoseFileConvention, ConversionIsTheRotatedOffsetAddedToTheInverse) {
  // The stored operation order: t' = R * offset + t of the inverse, bit for bit.
  const Eigen::Matrix4d M = kPoses[3];
  // Inverting the same matrix type as the conversion does keeps the rounding equal, which the
  // exact comparisons below rely on.
  const Eigen::Matrix4d inverse = M.inverse();
  const Eigen::Matrix3d R = inverse.topLeftCorner<3, 3>();
  const Eigen::Vector3d t = inverse.topRightCorner<3, 1>();
  const Eigen::Vector3d expected = R * Eigen::Vector3d(-1.5, -1.5, 0.5) + t;
  const Eigen::Matrix4d P = cam_from_mesh_from_file(M);
  EXPECT_EQ(Eigen::Matrix3d(P.topLeftCorner<3, 3>()), R);
  EXPECT_EQ(Eigen::Vector3d(P.topRightCorner<3, 1>()), expected);
  const Eigen::Matrix4d back = file_pose_from_cam_from_mesh(P);
  Eigen::Matrix4d expected_back = P.inverse();
  // In this direction the offset is added unrotated, because the translation of P.inverse()
  // already lies in mesh axes.
  expected_back.topRightCorner<3, 1>() += Eigen::Vector3d(-1.5, -1.5, 0.5);
  EXPECT_EQ(back, expected_back);
}

TEST(PoseFileConvention, ReportsTheFirstPoseThatCannotBeInverted) {
  Eigen::Matrix4d padded = Eigen::Matrix4d::Zero();
  padded(3, 3) = 1;  // what a view missing from the pose file becomes
  Eigen::Matrix4d nan = Eigen::Matrix4d::Identity();
  nan(0, 3) = std::nan("");
  // No entry on the diagonal is zero here, so this case needs a threshold on the determinant, not
  // a test for exactly zero.
  Eigen::Matrix4d tiny = Eigen::Matrix4d::Identity() * 1e-5;  // determinant 1e-15
  tiny(3, 3) = 1;
  const struct {
    Eigen::Matrix4d M;
    bool invertible;
  } cases[] = {{Eigen::Matrix4d::Identity(), true},
               {kPoses[2], true},
               {padded, false},
               {nan, false},
               {tiny, false}};
  for (const auto& c : cases) EXPECT_EQ(pose_invertible(c.M), c.invertible) << c.M;

  Poses cam_from_mesh;
  // Conversion stops at the padded pose, index 2, and the two poses before it stay in the output;
  // the NaN pose after it does not change the result.
  EXPECT_EQ(cam_from_mesh_from_file({kPoses[1], kPoses[2], padded, nan}, cam_from_mesh), 2);
  ASSERT_EQ(cam_from_mesh.size(), 2u);
  EXPECT_EQ(cam_from_mesh[1], cam_from_mesh_from_file(kPoses[2]));
  // The vector still holds two poses from the call above, so a failure at index 0 must also clear
  // old contents.
  EXPECT_EQ(cam_from_mesh_from_file({nan}, cam_from_mesh), 0);
  EXPECT_TRUE(cam_from_mesh.empty());
}

TEST(PoseFileConvention, RotationsPassAndScaledShearedOrMirroredBlocksAreNamed) {
  const Eigen::Matrix3d R =
      Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
  // This shear has determinant 1, so the determinant alone would not give it away.
  Eigen::Matrix3d shear = Eigen::Matrix3d::Identity();
  shear(0, 1) = 0.1;
  Eigen::Matrix3d drift = R;
  drift(0, 0) += 3e-5;  // what a refined pose carries
  struct Case {
    const char* name;
    Eigen::Matrix3d block;
    const char* said;  // empty: a rotation
  };
  // The tolerance has to lie between an entry off by 3e-5, which passes, and a scale of 1.01,
  // which does not. The mirrored blocks have orthonormal columns but determinant -1, so only the
  // sign separates them from rotations.
  const Case cases[] = {
      {"rotation", R, ""},
      {"identity", Eigen::Matrix3d::Identity(), ""},
      {"refinement drift", drift, ""},
      {"scaled by 2", 2 * R, "scaled or sheared"},
      {"scaled by 1.01", 1.01 * R, "scaled or sheared"},
      {"sheared", shear * R, "scaled or sheared"},
      {"mirrored", -R, "mirrored"},
      {"one axis flipped", R * Eigen::Vector3d(1, 1, -1).asDiagonal(), "mirrored"},
  };
  for (const Case& c : cases) {
    Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
    M.topLeftCorner<3, 3>() = c.block;
    M.topRightCorner<3, 1>() << 0.3, -1, 2;
    const std::string problem = rotation_problem(M);
    // Rotations must give an exactly empty message; for the others a fragment is enough, leaving
    // the rest of the wording free.
    if (*c.said == '\0') {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      EXPECT_NE(problem.find(c.said), std::string::npos) << c.name << ": " << problem;
    }
  }
}

TEST(GLView, FlipsYAndZIntoColumnMajorFloats) {
  const Eigen::Matrix4d P = kPoses[3];
  const GLMatrix view = gl_view_from_cam_from_mesh(P);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      // Negating rows 1 and 2 flips the camera's y and z axes, translation included: P(1, 3) lands
      // negated at index 13.
      const double sign = (r == 1 || r == 2) ? -1.0 : 1.0;
      // Exact equality holds because changing the sign does not affect the rounding to float.
      EXPECT_EQ(view[4 * c + r], static_cast<float>(sign * P(r, c))) << r << ", " << c;
    }
  // A point in front of the camera and below its centre ends up in GL's eye frame in front
  // (negative z) and below (negative y).
  const Eigen::Matrix4f gl = Eigen::Map<const Eigen::Matrix4f>(view.data());
  const Eigen::Vector4d camera_point(0.1, 0.2, 2.0, 1.0);
  // P.inverse() first takes the camera point to the mesh frame, so the view matrix receives a mesh
  // point and should return (0.1, -0.2, -2). The product is in float, hence the looser 1e-5.
  const Eigen::Vector4f eye = gl * (P.inverse() * camera_point).cast<float>();
  EXPECT_NEAR(eye(0), 0.1f, 1e-5);
  EXPECT_NEAR(eye(1), -0.2f, 1e-5);
  EXPECT_NEAR(eye(2), -2.0f, 1e-5);
}

}  // namespace
}  // namespace velunor
