// The model a COLMAP run exports, as real COLMAP reads, converts and analyses it, and as the
// program reads it back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "io/colmap_reader.h"

namespace velunor::test {
namespace {

namespace fs = std::filesystem;

// The shell returns 0 only when it finds colmap on the PATH; both output streams are discarded so
// the probe leaves nothing in the test log.
bool have_colmap() { return std::system("command -v colmap > /dev/null 2>&1") == 0; }

// A small project: three cameras of different sizes, two with lens distortion, JPEG photos
// in subfolders, millimetres far from the origin.
std::string make_project(const ScratchDir& dir) {
  // The fixed seed and counts keep the generated scene the same from call to call, and everything
  // lands under the scratch folder.
  const std::string project = dir.file("project");
  const ProgramResult gen = run_program(
      build_path("velunor_scene"),
      {"generate", "--out", project, "--format", "colmap", "--vertices", "4000", "--views", "4",
       "--seed", "7"},
      dir.path());
  EXPECT_EQ(gen.status, 0) << gen.err;
  return project;
}

// One chain of hand-overs: the generated model is read as the reference, the program exports it,
// COLMAP converts that export to binary, and the program reads the binary back. Each stage uses
// the files of the one before, so the order matters and a failed stage ends the test.
TEST(ColmapExport, KeepsNamesAndCamerasWritesUndistortedPhotosAndRoundTrips) {
  if (!have_colmap()) GTEST_SKIP() << "colmap is not installed (scripts/setup.sh installs it)";
  ScratchDir dir;
  const std::string project = make_project(dir);
  if (HasFatalFailure()) return;
  ColmapModel imported;
  std::string error;
  ASSERT_TRUE(read_colmap_model(project + "/sparse/0", imported, error)) << error;

  // The model's own images folder is found without --images.
  const ProgramResult run = run_program(
      build_path("velunor"),
      {"--headless", "--colmap", "sparse/0", "--mesh", "mesh.ply", "--out", "out",
       "--iterations", "1", "--write-undistorted"},
      project);
  ASSERT_EQ(run.status, 0) << run.err;
  // The model's tie points are read, and counted where the model is named.
  ASSERT_FALSE(imported.points.empty());
  // A track holds one entry per sighting of its point, so the track lengths add up to the
  // observation count the program prints.
  std::size_t observations = 0;
  for (const ColmapPoint3D& p : imported.points) observations += p.track.size();
  EXPECT_NE(run.err.find("images (text), " + std::to_string(imported.points.size()) + " points (" +
                         std::to_string(observations) + " observations)"),
            std::string::npos)
      << run.err;

  ColmapModel exported;
  ASSERT_TRUE(read_colmap_model(project + "/out/colmap", exported, error)) << error;
  // The loop below indexes both lists with the same i, so the lengths must agree first; it also
  // requires the export to keep the image order.
  ASSERT_EQ(exported.images.size(), imported.images.size());
  for (std::size_t i = 0; i < imported.images.size(); ++i) {
    const ColmapImage& a = imported.images[i];
    const ColmapImage& b = exported.images[i];
    EXPECT_EQ(b.id, a.id);
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.camera_id, a.camera_id);
    // Undistorted as the run saw it, under the model's name, of its camera's size.
    const Camera* camera = exported.camera(b.camera_id);
    ASSERT_NE(camera, nullptr);
    // imread gives an empty image rather than an error, so the next check catches both an absent
    // file and one that cannot be decoded.
    const cv::Mat photo = cv::imread(project + "/out/colmap/images/" + b.name);
    ASSERT_FALSE(photo.empty()) << b.name;
    EXPECT_EQ(photo.cols, camera->width);
    EXPECT_EQ(photo.rows, camera->height);
  }
  // Cameras are matched by id, not by position, so their order in the export is free.
  for (const Camera& c : imported.cameras) {
    const Camera* out = exported.camera(c.id);
    ASSERT_NE(out, nullptr) << c.id;
    EXPECT_EQ(out->width, c.width);
    EXPECT_EQ(out->height, c.height);
    // Distorted cameras become the pinhole their photos were undistorted into.
    if (has_distortion(c)) {
      EXPECT_EQ(out->model, CameraModel::pinhole) << c.id;
      // PINHOLE parameters run fx, fy, cx, cy. The program counts pixel centres at whole numbers
      // and COLMAP at halves, so a K.cx of 320 must be stored as 320.5.
      const Intrinsics K = undistorted_intrinsics(c);
      EXPECT_DOUBLE_EQ(out->params[0], K.fx);
      EXPECT_DOUBLE_EQ(out->params[2], K.cx + 0.5);
    } else {
      EXPECT_EQ(out->model, c.model);
      // Exact equality: the parameters have to survive being written and read again without losing
      // a digit.
      EXPECT_EQ(out->params, c.params);
    }
  }

  // COLMAP itself converts the export to binary and sees the coloured points.
  const std::string bin = dir.file("bin");
  fs::create_directories(bin);
  const ProgramResult convert =
      run_program("/usr/bin/colmap",
                  {"model_converter", "--input_path", project + "/out/colmap", "--output_path",
                   bin, "--output_type", "BIN"},
                  dir.path());
  ASSERT_EQ(convert.status, 0) << convert.err;
  const ProgramResult analyse =
      run_program("/usr/bin/colmap", {"model_analyzer", "--path", bin}, dir.path());
  ASSERT_EQ(analyse.status, 0) << analyse.err;
  // Both streams are searched, so it does not matter which one the analyser reports on.
  const std::string said = analyse.out + analyse.err;
  EXPECT_EQ(said.find("Points: 0"), std::string::npos) << said;
  // Without this check, output that never mentions points would pass the one above.
  EXPECT_NE(said.find("Points:"), std::string::npos) << said;

  // Back in as binary, without iterations: the same poses come out again.
  const ProgramResult again = run_program(
      build_path("velunor"),
      {"--headless", "--colmap", bin, "--images", "out/colmap/images", "--mesh", "mesh.ply",
       "--out", "again", "--iterations", "0"},
      project);
  ASSERT_EQ(again.status, 0) << again.err;
  ColmapModel round;
  ASSERT_TRUE(read_colmap_model(project + "/again/colmap", round, error)) << error;
  ASSERT_EQ(round.images.size(), exported.images.size());
  for (std::size_t i = 0; i < round.images.size(); ++i) {
    const Eigen::Matrix4d& a = exported.images[i].cam_from_world;
    const Eigen::Matrix4d& b = round.images[i].cam_from_world;
    const Eigen::Matrix3d dR = a.topLeftCorner<3, 3>() - b.topLeftCorner<3, 3>();
    EXPECT_LT(dR.cwiseAbs().maxCoeff(), 1e-9);
    // Translations of millions of millimetres: 1e-9 of their size.
    const Eigen::Vector3d ta = a.topRightCorner<3, 1>(), tb = b.topRightCorner<3, 1>();
    // The bound is relative: a translation 2,000,000 mm long may differ by 0.002 mm.
    EXPECT_LT((ta - tb).norm(), 1e-9 * ta.norm());
  }
}

TEST(ColmapExport, ADamagedModelOrMissingPhotoStopsBeforeAnyWork) {
  ScratchDir dir;
  const std::string project = make_project(dir);
  if (HasFatalFailure()) return;
  // The intact texts stay in memory, and each case writes its altered copy to the folder "bad",
  // leaving sparse/0 whole for the last check.
  const std::string images = read_file(project + "/sparse/0/images.txt");
  const std::string cameras = read_file(project + "/sparse/0/cameras.txt");
  struct Case {
    const char* name;
    std::string cameras, images;
    std::string message;
    std::string points = "";  // points3D.txt, when not empty
  };
  std::string unknown_model = cameras;
  // The 15 characters are the name's 13 plus a space on each side, which keep longer names such as
  // SIMPLE_RADIAL_FISHEYE from matching.
  unknown_model.replace(unknown_model.find(" SIMPLE_RADIAL "), 15, " FISHEYE_FANCY ");
  std::string no_camera = images;
  // In images.txt the camera id stands just before the photo's name, so this finds a left photo of
  // camera 1. Only the three characters " 1 " are replaced, and the name stays intact.
  const std::size_t cam = no_camera.find(" 1 left/");
  ASSERT_NE(cam, std::string::npos) << images;
  no_camera.replace(cam, 3, " 9 ");
  const std::vector<Case> cases = {
      {"UnknownModel", unknown_model, images, "FISHEYE_FANCY"},
      {"CameraNoOneHas", cameras, no_camera, "9"},
      {"Damaged", cameras, images.substr(0, images.size() / 2) + "x y z\n", "images.txt"},
      {"TrackToNoImage", cameras, images,
       "bad/points3D.txt: line 2: point 1: the track names image 99, which is not among the images",
       "# points\n1 0 0 0 1 2 3 0.5 99 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(project + "/bad");
    dir.write("project/bad/cameras.txt", c.cameras);
    dir.write("project/bad/images.txt", c.images);
    // The folder is shared by all cases, so a points file from an earlier one must not linger.
    fs::remove(project + "/bad/points3D.txt");
    if (!c.points.empty()) dir.write("project/bad/points3D.txt", c.points);
    const ProgramResult r = run_program(
        build_path("velunor"),
        {"--headless", "--colmap", "bad", "--images", "images", "--mesh", "mesh.ply"}, project);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("find visibility"), std::string::npos) << "no work: " << r.out;
    EXPECT_FALSE(fs::exists(project + "/out"));
  }
  // A photo the model names but the folder lacks.
  const std::string name = images.substr(images.find("left/"), images.find('\n', images.find("left/")) - images.find("left/"));
  // Done after the loop, whose cases use the same images folder; here the model is intact and only
  // the photo is gone.
  fs::remove(project + "/images/" + name);
  const ProgramResult r = run_program(
      build_path("velunor"), {"--headless", "--colmap", "sparse/0", "--mesh", "mesh.ply"}, project);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("missing"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("find visibility"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace velunor::test
