// Whole runs on COLMAP projects made by the scene tool: `velunor --colmap` reads the model,
// its lens cameras and photographs, refines, and exports a model that the evaluation matches
// to the truth by image name.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "helpers/run_program.h"
#include "helpers/test_helpers.h"

namespace velunor::test {
namespace {

// Generates a COLMAP project in `dir` with the scene tool, runs velunor on it headless with
// its outputs in the project's out/, and returns the evaluation's figures.
std::map<std::string, double> generate_run_evaluate(const std::string& dir,
                                                    const std::vector<std::string>& options,
                                                    const std::vector<std::string>& run_options) {
  std::vector<std::string> args = {"generate", "--out", dir, "--format", "colmap",
                                   "--vertices", "6000", "--views", "6", "--seed", "3"};
  args.insert(args.end(), options.begin(), options.end());
  const ProgramResult gen = run_program(build_path("velunor_scene"), args, ".");
  EXPECT_EQ(gen.status, 0) << gen.err;
  std::vector<std::string> run = {"--headless", "--colmap", dir + "/sparse/0", "--mesh",
                                  dir + "/mesh.ply", "--out", dir + "/out"};
  run.insert(run.end(), run_options.begin(), run_options.end());
  const ProgramResult r = run_program(build_path("velunor"), run, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  return evaluate_scene(dir);
}

TEST(ColmapRun, FarFromTheOriginInMillimetresRefinesAsNearItInMetres) {
  ScratchDir dir;
  const std::vector<std::string> run = {"--iterations", "3"};
  // Three lens cameras of different sizes, JPEG photographs in subfolders.
  auto mm = generate_run_evaluate(dir.file("mm"), {}, run);
  auto m = generate_run_evaluate(dir.file("m"), {"--units-scale", "1", "--offset", "0,0,0"}, run);
  for (const char* key : {"refined_rot_mean", "refined_trans_mean", "color_rmse", "photometric"}) {
    ASSERT_EQ(mm.count(key), 1u) << key << ": the export names every photograph";
    ASSERT_EQ(m.count(key), 1u) << key;
  }
  EXPECT_EQ(mm["object_size"], 600.0);
  EXPECT_EQ(mm["seen"], m["seen"]);
  // The same run but for the unit and the place: equal angles and colours, lengths times 1000.
  EXPECT_NEAR(mm["refined_rot_mean"], m["refined_rot_mean"], 1e-3);
  EXPECT_NEAR(mm["refined_rel_rot_mean"], m["refined_rel_rot_mean"], 1e-3);
  EXPECT_NEAR(mm["refined_trans_mean"], 1000.0 * m["refined_trans_mean"],
              0.01 * mm["refined_trans_mean"]);
  EXPECT_NEAR(mm["refined_trans_max_rel"], m["refined_trans_max"] / 0.6,
              0.01 * mm["refined_trans_max_rel"]);
  EXPECT_NEAR(mm["color_rmse"], m["color_rmse"], 0.05);
  EXPECT_NEAR(mm["photometric"], m["photometric"], 0.05);
  // The refinement pulls the cameras towards the truth.
  EXPECT_LT(mm["refined_trans_mean"], mm["start_trans_mean"]);
  EXPECT_LT(mm["refined_common_trans"], mm["start_common_trans"]);
}

TEST(ColmapRun, NativeEquivalentProjectRunsAsTheNativeScene) {
  ScratchDir dir;
  const std::string native = dir.file("native");
  const ProgramResult gen = run_program(
      build_path("velunor_scene"),
      {"generate", "--out", native, "--vertices", "6000", "--views", "6", "--seed", "3"}, ".");
  ASSERT_EQ(gen.status, 0) << gen.err;
  const ProgramResult r = run_program(build_path("velunor"), {"--headless"}, native);
  ASSERT_EQ(r.status, 0) << r.err;
  auto n = evaluate_scene(native);
  // The native scene's settings: 3 outer iterations of 20 pose iterations.
  auto c = generate_run_evaluate(dir.file("colmap"),
                                 {"--cameras", "1", "--distortion", "none", "--photo-format",
                                  "png", "--units-scale", "1", "--offset", "0,0,0",
                                  "--tie-points", "0"},
                                 {"--iterations", "3", "--pose-iterations", "20"});
  for (const char* key : {"start_rot_mean", "start_trans_mean", "refined_rot_mean",
                          "refined_trans_mean", "refined_rel_rot_mean", "color_rmse",
                          "photometric"}) {
    ASSERT_EQ(n.count(key), 1u) << key;
    ASSERT_EQ(c.count(key), 1u) << key;
    EXPECT_NEAR(c[key], n[key], 1e-3 * std::max(1.0, n[key])) << key;
  }
}

// The tie points' mean reprojection error (pixels) of the project in `dir` under the poses
// its run exported.
double tie_error_after_run(const std::string& dir) {
  const ProgramResult r =
      run_program(build_path("velunor_scene"),
                  {"evaluate-tie-points", "--model", dir + "/sparse/0", "--poses",
                   dir + "/out/colmap", "--one-line"},
                  ".");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.out.find("inlier_mean=");
  return at == std::string::npos ? 1e9 : std::stod(r.out.substr(at + 12));
}

// A partial façade on a textured backdrop from 1.5 degrees: the photographs alone leave the
// set free to slide along the wall; the model's tie points hold it.
TEST(ColmapRun, TiePointsHoldTheViewsWhereThePhotographsLeaveThemFree) {
  ScratchDir dir;
  const std::vector<std::string> scene = {"--shape", "facade", "--background", "textured",
                                          "--partial", "0.6", "--rot-noise", "1.5",
                                          "--trans-noise", "0.015", "--cameras", "1"};
  const std::vector<std::string> run = {"--refine", "robust", "--iterations", "2"};
  auto anchored = generate_run_evaluate(dir.file("anchored"), scene, run);
  const double anchored_ties = tie_error_after_run(dir.file("anchored"));
  std::vector<std::string> free_run = run;
  free_run.insert(free_run.end(), {"--tie-point-weight", "0"});
  auto free = generate_run_evaluate(dir.file("free"), scene, free_run);
  const double free_ties = tie_error_after_run(dir.file("free"));
  // Generated observations carry 0.3 px of noise: anchored views end within it.
  EXPECT_LT(anchored_ties, 0.6);
  EXPECT_LT(anchored_ties, free_ties);
  EXPECT_LT(anchored["refined_rot_mean"], 0.1);
  EXPECT_LT(anchored["refined_rot_mean"], free["refined_rot_mean"]);
  EXPECT_LT(anchored["refined_common_trans"], free["refined_common_trans"]);
  const std::string report = read_file(dir.file("anchored") + "/out/report.json");
  EXPECT_NE(report.find("\"tie_points\": {"), std::string::npos);
}

}  // namespace
}  // namespace velunor::test
