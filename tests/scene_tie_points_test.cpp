// Tie points of generated COLMAP projects, and their evaluation: observations lie where the
// true poses put the true points, with the matcher's noise and a few mismatches.
#include "tools/scene_tie_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "io/colmap_model.h"
#include "io/colmap_reader.h"
#include "tools/colmap_scene.h"
#include "tools/tie_point_evaluate.h"

namespace velunor {
namespace {

using test::ScratchDir;

// A small project with distorted cameras, millimetres far from the origin.
void generate(const std::string& dir, int tie_points, unsigned seed = 5) {
  SceneOptions o;
  o.out_dir = dir;
  o.vertices = 3000;
  o.views = 5;
  o.width = 320;
  o.height = 240;
  o.seed = seed;
  ColmapSceneOptions c;
  c.tie_points = tie_points;
  std::string error;
  ASSERT_TRUE(generate_colmap_scene(o, c, error)) << error;
}

TiePointEvaluation evaluated(const std::string& model, const std::string& poses) {
  TiePointEvaluation e;
  std::string error;
  EXPECT_TRUE(evaluate_tie_points(model, poses, e, error)) << error;
  return e;
}

TEST(SceneTiePoints, ProjectHoldsTruePointsObservedFromTheTruePoses) {
  ScratchDir dir;
  generate(dir.path(), 400);
  ColmapModel model, truth;
  std::string error;
  ASSERT_TRUE(read_colmap_model(dir.file("sparse/0"), model, error)) << error;
  ASSERT_TRUE(read_colmap_model(dir.file("truth/colmap"), truth, error)) << error;
  ASSERT_EQ(model.points.size(), 400u);
  long observations = 0;
  for (const ColmapPoint3D& p : model.points) {
    EXPECT_GE(p.track.size(), 2u) << p.id;
    observations += static_cast<long>(p.track.size());
    // Each track element's 2D point names the point back.
    for (const ColmapTrackElement& e : p.track)
      EXPECT_EQ(model.images[static_cast<std::size_t>(e.image_id - 1)]
                    .points2D[static_cast<std::size_t>(e.point2D_idx)]
                    .point3D_id,
                p.id);
  }
  // At the true poses the error is the matcher's noise: sigma * sqrt(pi / 2) on average below
  // the mismatches, sigma * sqrt(2 ln 2) the median; about kTieOutlierShare mismatches.
  const TiePointEvaluation at_truth = evaluated(dir.file("sparse/0"), dir.file("truth/colmap"));
  EXPECT_EQ(at_truth.count, observations);
  EXPECT_TRUE(at_truth.notes.empty());
  EXPECT_NEAR(at_truth.inlier_mean, kTieNoiseSigma * std::sqrt(M_PI / 2), 0.03);
  EXPECT_NEAR(at_truth.median, kTieNoiseSigma * std::sqrt(2 * std::log(2.0)), 0.04);
  const double mismatches = static_cast<double>(at_truth.count - at_truth.inliers);
  EXPECT_GT(mismatches, 0.2 * kTieOutlierShare * observations);
  EXPECT_LT(mismatches, 3.0 * kTieOutlierShare * observations);
  EXPECT_GT(at_truth.mean, at_truth.inlier_mean);
  EXPECT_LT(at_truth.mean, at_truth.inlier_mean + 3.0 * kTieOutlierShare * kTieOutlierMax);
  ASSERT_EQ(at_truth.images.size(), model.images.size());
  for (const TieImageError& image : at_truth.images)
    EXPECT_LE(image.mean, at_truth.worst_mean) << image.name;

  // The start poses written beside the points are the rough ones: far off.
  const TiePointEvaluation at_start = evaluated(dir.file("sparse/0"), dir.file("sparse/0"));
  EXPECT_GT(at_start.inlier_mean, 3.0 * at_truth.inlier_mean);

  // The true poses with the pinhole cameras of the undistorted photographs, as a run exports
  // them: the observations go through the lens first and fit as well.
  std::vector<Camera> pinholes;
  std::vector<ColmapExportImage> images;
  for (const Camera& camera : truth.cameras) {
    const Intrinsics K = undistorted_intrinsics(camera);
    pinholes.push_back({camera.id,
                        CameraModel::pinhole,
                        camera.width,
                        camera.height,
                        {K.fx, K.fy, K.cx + 0.5, K.cy + 0.5}});
  }
  for (const ColmapImage& image : truth.images)
    images.push_back({image.id, image.camera_id, image.name, image.cam_from_world});
  std::filesystem::create_directories(dir.file("pinhole"));
  ASSERT_TRUE(write_colmap_model(dir.file("pinhole"), pinholes, images, Eigen::MatrixXd(0, 3),
                                 Eigen::MatrixXd(0, 3), {}, error))
      << error;
  const TiePointEvaluation pinhole = evaluated(dir.file("sparse/0"), dir.file("pinhole"));
  EXPECT_EQ(pinhole.count, observations);
  EXPECT_NEAR(pinhole.inlier_mean, at_truth.inlier_mean, 0.05);
  EXPECT_NEAR(pinhole.median, at_truth.median, 0.05);
}

TEST(SceneTiePoints, SameSeedSamePointsAndNoneWhenAskedForNone) {
  ScratchDir dir;
  generate(dir.file("a"), 200);
  generate(dir.file("b"), 200);
  generate(dir.file("c"), 200, 6);
  generate(dir.file("none"), 0);
  const auto file = [&](const std::string& name) { return test::read_file(dir.file(name)); };
  for (const char* name : {"sparse/0/points3D.txt", "sparse/0/images.txt"}) {
    EXPECT_EQ(file(std::string("a/") + name), file(std::string("b/") + name)) << name;
    EXPECT_NE(file(std::string("a/") + name), file(std::string("c/") + name)) << name;
  }
  // The tie points draw from a seed of their own: the photographs are those of any count.
  EXPECT_EQ(file("a/images/P0003.jpg"), file("none/images/P0003.jpg"));
  ColmapModel none;
  std::string error;
  ASSERT_TRUE(read_colmap_model(dir.file("none/sparse/0"), none, error)) << error;
  EXPECT_TRUE(none.points.empty());
  for (const ColmapImage& image : none.images) EXPECT_TRUE(image.points2D.empty()) << image.name;
}

TEST(TiePointEvaluate, CommandLineMatchesImagesByNameAndNotesTheMissing) {
  ScratchDir dir;
  generate(dir.file("p"), 150);
  // The truth without its third image: noted, and left out of the figures.
  std::string images = test::read_file(dir.file("p/truth/colmap/images.txt"));
  const std::size_t third = images.find("\n3 ");
  ASSERT_NE(third, std::string::npos);
  images.erase(third + 1, images.find('\n', images.find('\n', third + 1) + 1) - third);
  std::filesystem::create_directories(dir.file("cut"));
  std::filesystem::copy(dir.file("p/truth/colmap/cameras.txt"), dir.file("cut/cameras.txt"));
  dir.write("cut/images.txt", images);

  const std::string tool = test::build_path("velunor_scene");
  const test::ProgramResult one_line = test::run_program(
      tool, {"evaluate-tie-points", "--model", "p/sparse/0", "--poses", "cut", "--one-line"},
      dir.path());
  ASSERT_EQ(one_line.status, 0) << one_line.err;
  EXPECT_NE(one_line.err.find("P0003.jpg of p/sparse/0 is not in cut: skipped"), std::string::npos)
      << one_line.err;
  std::map<std::string, std::string> values;
  std::istringstream in(one_line.out);
  for (std::string pair; in >> pair;)
    values[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
  for (const char* key : {"mean", "median", "worst_image", "worst_mean", "inlier_mean"})
    EXPECT_EQ(values.count(key), 1u) << key << " in " << one_line.out;
  const TiePointEvaluation e = evaluated(dir.file("p/sparse/0"), dir.file("cut"));
  EXPECT_EQ(e.images.size(), 4u);
  EXPECT_NEAR(std::stod(values["mean"]), e.mean, 1e-5 * e.mean);
  EXPECT_EQ(values["worst_image"], e.worst_image);

  const test::ProgramResult full = test::run_program(
      tool, {"evaluate-tie-points", "--model", "p/sparse/0", "--poses", "cut"}, dir.path());
  ASSERT_EQ(full.status, 0) << full.err;
  for (const TieImageError& image : e.images)
    EXPECT_NE(full.out.find(image.name + ": mean "), std::string::npos) << full.out;
  EXPECT_NE(full.out.find("worst image: " + e.worst_image), std::string::npos) << full.out;

  // Usage and unreadable models.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"evaluate-tie-points", "--model", "p/sparse/0"},
           {"evaluate-tie-points", "--model", "p/sparse/0", "--poses", "cut", "--bad", "1"}})
    EXPECT_EQ(test::run_program(tool, args, dir.path()).status, 2) << args.back();
  const test::ProgramResult missing = test::run_program(
      tool, {"evaluate-tie-points", "--model", "nowhere", "--poses", "cut"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nowhere: no such folder"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace velunor
