// Lengths have no unit and positions no origin: the same scene in millimetres, in kilometres
// or far from the origin gives the same colours and the same poses, scaled and shifted.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <filesystem>

#include "camera/frames.h"
#include "helpers/run_checks.h"
#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "io/mesh_reader.h"
#include "io/pose_file.h"
#include "tools/scene_io.h"

namespace velunor::test {
namespace {

struct Transform {
  const char* name;
  double scale;
  Eigen::Vector3d shift;
};

// The mesh-to-camera pose of the same camera in the world X' = scale X + shift.
Eigen::Matrix4d transformed(const Eigen::Matrix4d& cam_from_mesh, const Transform& t) {
  Eigen::Matrix4d pose = cam_from_mesh;
  // The rotation stays and only the translation changes. Put in, R (scale X + shift) + scale t - R
  // shift = scale (R X + t): camera coordinates just grow by the scale, so a vertex keeps its
  // pixel.
  pose.topRightCorner<3, 1>() =
      t.scale * cam_from_mesh.topRightCorner<3, 1>() - cam_from_mesh.topLeftCorner<3, 3>() * t.shift;
  return pose;
}

Poses refined_cam_from_mesh(const std::string& scene) {
  Poses file, poses;
  // EXPECT is used because a gtest ASSERT cannot return from a function that yields a value.
  EXPECT_TRUE(read_pose_file(file, scene + "/out/refined_poses.txt", PoseFileLayout()));
  cam_from_mesh_from_file(file, poses);
  return poses;
}

TEST(Units, ScaledOrShiftedScenesGiveTheSameColoursAndPoses) {
  ScratchDir dir;
  const std::string base = dir.file("base");
  const ProgramResult gen = run_program(
      build_path("velunor_scene"),
      {"generate", "--out", base, "--vertices", "6000", "--views", "4", "--width", "320",
       "--height", "240", "--seed", "5", "--iter-max", "2", "--iter-max-t", "10"},
      dir.path());
  ASSERT_EQ(gen.status, 0) << gen.err;
  const ProgramResult plain = run_program(build_path("velunor"), {"--headless"}, base);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find("units of"), std::string::npos) << "a metre scene is kept as it is";
  const std::vector<cv::Vec3b> colors = read_vertex_colors(base + "/out/colored_mesh.ply");
  const Poses poses = refined_cam_from_mesh(base);

  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  std::string error;
  ASSERT_TRUE(read_triangle_mesh(base + "/data/out.obj", V, F, error)) << error;
  Poses file_poses, start;
  ASSERT_TRUE(read_pose_file(file_poses, base + "/data/pose.txt", PoseFileLayout()));
  // These are the poses before refinement. Each case moves them and refines again, so all runs
  // start from the same relative position.
  cam_from_mesh_from_file(file_poses, start);

  // The last case is the third in millimetres: 1e6 and 5e6 metres are 1e9 and 5e9 millimetres, so
  // a change of scale and a large offset are tested together.
  const Transform cases[] = {
      {"millimetres", 1000, Eigen::Vector3d::Zero()},
      {"kilometres", 0.001, Eigen::Vector3d::Zero()},
      {"georeferenced", 1, Eigen::Vector3d(1e6, 5e6, 0)},
      {"georeferenced millimetres", 1000, Eigen::Vector3d(1e9, 5e9, 0)},
  };
  int k = 0;
  for (const Transform& t : cases) {
    SCOPED_TRACE(t.name);
    const std::string scene = dir.file("case" + std::to_string(k++));
    std::filesystem::create_directories(scene);
    // Only the input is copied, not the base run's out folder, so what is read later from this
    // case's out folder was written by its own run. The mesh and the poses are then overwritten
    // with the moved ones.
    std::filesystem::copy(base + "/data", scene + "/data", std::filesystem::copy_options::recursive);
    const Eigen::MatrixXd V2 = (V * t.scale).rowwise() + t.shift.transpose();
    ASSERT_TRUE(write_obj(scene + "/data/out.obj", V2, F, error)) << error;
    Poses moved;
    for (const Eigen::Matrix4d& pose : start) moved.push_back(transformed(pose, t));
    ASSERT_TRUE(write_pose_file(file_poses_from_cam_from_mesh(moved), scene + "/data/pose.txt", error))
        << error;

    const ProgramResult run = run_program(build_path("velunor"), {"--headless"}, scene);
    ASSERT_EQ(run.status, 0) << run.err;
    // Even the case that only shifts the scene must report its units, while the base scene above
    // must not.
    EXPECT_NE(run.err.find("units of"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("inside the mesh"), std::string::npos) << run.err;

    const std::vector<cv::Vec3b> c2 = read_vertex_colors(scene + "/out/colored_mesh.ply");
    ASSERT_EQ(c2.size(), colors.size());
    // A channel may be one level off from rounding without being counted. The count is of
    // channels, not vertices: with 6000 vertices, fewer than 60 of the 18000 values may be further
    // off.
    long differ = 0;
    double sum = 0;
    for (std::size_t v = 0; v < colors.size(); ++v)
      for (int ch = 0; ch < 3; ++ch) {
        const int d = std::abs(int(colors[v][ch]) - int(c2[v][ch]));
        sum += d * d;
        differ += d > 1 ? 1 : 0;
      }
    EXPECT_LT(std::sqrt(sum / (3.0 * colors.size())), 1.0);
    EXPECT_LT(differ, static_cast<long>(colors.size()) / 100);

    const Poses refined = refined_cam_from_mesh(scene);
    ASSERT_EQ(refined.size(), poses.size());
    for (std::size_t i = 0; i < poses.size(); ++i) {
      const Eigen::Matrix4d expected = transformed(poses[i], t);
      // The product is the identity when both rotations agree, and its angle is the turn left
      // between them.
      const Eigen::Matrix3d dR = refined[i].topLeftCorner<3, 3>().transpose() * expected.topLeftCorner<3, 3>();
      EXPECT_LT(Eigen::AngleAxisd(dR).angle() * 180 / M_PI, 0.01) << "view " << i;
      // Camera centres, in the original units.
      const auto centre = [](const Eigen::Matrix4d& p) -> Eigen::Vector3d {
        return -p.topLeftCorner<3, 3>().transpose() * p.topRightCorner<3, 1>();
      };
      // Centres are compared, not translation columns: with a shift of 5e6 a rotation difference
      // of 0.01 degrees alone would move the column by about 870. Dividing by the scale makes the
      // limit 1e-4 of a base unit, which is 0.1 in the millimetre scene.
      EXPECT_LT((centre(refined[i]) - centre(expected)).norm() / t.scale, 1e-4) << "view " << i;
    }
  }
}

// The mistake the units allow: a mesh in millimetres with the poses left in metres puts the
// cameras inside it, and the run says so with the advice.
TEST(Units, AMeshInMillimetresAroundCamerasInMetresIsWarnedOf) {
  ScratchDir dir;
  const std::string scene = dir.file("scene");
  const ProgramResult gen = run_program(
      build_path("velunor_scene"),
      {"generate", "--out", scene, "--vertices", "6000", "--views", "6", "--width", "320",
       "--height", "240", "--seed", "3", "--iter-max", "1", "--iter-max-t", "5"},
      dir.path());
  ASSERT_EQ(gen.status, 0) << gen.err;
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  std::string error;
  ASSERT_TRUE(read_triangle_mesh(scene + "/data/out.obj", V, F, error)) << error;
  // Only the mesh is scaled. The pose file keeps its metres, so the cameras end up within a
  // surface 1000 times as large.
  ASSERT_TRUE(write_obj(scene + "/data/out.obj", V * 1000.0, F, error)) << error;
  const ProgramResult run = run_program(build_path("velunor"), {"--headless"}, scene);
  EXPECT_NE(run.err.find("warning: the cameras seem to stand inside the mesh"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("a mesh in millimetres with poses in metres"), std::string::npos);
}

}  // namespace
}  // namespace velunor::test
