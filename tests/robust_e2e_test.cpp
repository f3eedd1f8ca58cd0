// The robust refinement and exposure options of a whole run: usage errors, what standard
// output and out_dir hold, and convergence from 3 degrees on a generated scene.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "helpers/tiny_scene.h"
#include "io/exposure_file.h"

namespace velunor::test {
namespace {

nlohmann::json read_report(const std::string& folder) {
  return nlohmann::json::parse(read_file(folder + "/out/report.json"));
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // a piece of what standard error must say
};

class RobustUsage : public testing::TestWithParam<UsageCase> {};

// Bad values end the run with status 2 and a message before the alternation starts (the
// tiny scene's images, 160 x 120, hold three pyramid levels).
TEST_P(RobustUsage, EndsWithStatusTwoBeforeTheAlternation) {
  const UsageCase& c = GetParam();
  ScratchDir dir;
  write_tiny_scene(dir);
  std::vector<std::string> args = {"--headless"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ProgramResult r = run_program(build_path("velunor"), args, dir.path());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("find visibility"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RobustUsage,
    testing::Values(UsageCase{"UnknownMode", {"--refine", "fast"}, "'fast' is not a refinement mode"},
                    UsageCase{"MissingMode", {"--refine"}, "--refine"},
                    UsageCase{"ModeAfterEquals", {"--refine=best"}, "'best' is not a refinement mode"},
                    UsageCase{"NegativeLevels", {"--refine", "robust", "--levels", "-1"}, "--levels"},
                    UsageCase{"NotANumber", {"--levels", "3x"}, "--levels"},
                    UsageCase{"TooManyLevels",
                              {"--refine", "robust", "--levels", "4"},
                              "hold at most 3 pyramid levels"}),
    [](const testing::TestParamInfo<UsageCase>& p) { return std::string(p.param.name); });

// The kinds of lines a robust run prints, in the order a classic run prints them.
std::vector<std::string> line_kinds(const std::string& out) {
  std::vector<std::string> kinds;
  for (const std::string& line : split_lines(out)) {
    std::string kind;
    if (line == "find visibility" || line == "Optimizing C..." || line == "Optimizing T...")
      kind = line;
    else if (line.rfind("pose ", 0) == 0 && line.size() > 8 && line.substr(line.size() - 3) == "...")
      kind = "pose";
    else if (line.rfind("aita:= ", 0) == 0)
      continue;
    else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
             line.find(' ') != std::string::npos && line.find('[') == std::string::npos) {
      kind = "step";
    } else {
      continue;  // the pose printout
    }
    if (kinds.empty() || kinds.back() != kind || kind == "pose") kinds.push_back(kind);
  }
  return kinds;
}

TEST(RobustRun, PrintsTheClassicKindsOfLinesAndWritesTheGains) {
  ScratchDir dir;
  TinySceneOptions options;
  options.views = 3;
  write_tiny_scene(dir, options);
  const ProgramResult r = run_program(build_path("velunor"),
                                      {"--headless", "--refine", "robust", "--exposure"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> kinds = line_kinds(r.out);
  std::vector<std::string> expected;
  for (int iteration = 0; iteration < options.iter_max; ++iteration) {
    expected.insert(expected.end(), {"find visibility", "Optimizing C...", "Optimizing T..."});
    for (int view = 0; view < options.views; ++view) expected.insert(expected.end(), {"pose", "step"});
  }
  EXPECT_EQ(kinds, expected) << r.out;
  // The pose lines name the views in order.
  EXPECT_NE(r.out.find("pose 0...\n"), std::string::npos);
  EXPECT_NE(r.out.find("pose 2...\n"), std::string::npos);

  Eigen::MatrixXd gains;
  std::string error;
  ASSERT_TRUE(read_exposure_gains(dir.file("out/exposure_gains.txt"), gains, error)) << error;
  ASSERT_EQ(gains.rows(), options.views);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(gains.col(c).array().log().mean(), 0.0, 1e-5);
  EXPECT_NE(r.err.find("exposure: view 2 gains red"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/colored_mesh.ply")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/refined_poses.txt")));
}

TEST(RobustRun, ClassicWithExposureAlsoWritesGainsAndAPlainRunDoesNot) {
  ScratchDir dir;
  write_tiny_scene(dir);
  const ProgramResult plain = run_program(build_path("velunor"), {"--headless"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/exposure_gains.txt")));
  const ProgramResult classic =
      run_program(build_path("velunor"), {"--headless", "--refine", "classic", "--exposure"},
                  dir.path());
  ASSERT_EQ(classic.status, 0) << classic.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/exposure_gains.txt")));
  // "--refine classic" alone is the plain run.
  const ProgramResult named =
      run_program(build_path("velunor"), {"--headless", "--refine=classic"}, dir.path());
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, plain.out);
}

// 3 degrees and 30 mm off, every view: far beyond what the classic refinement corrects.
TEST(RobustRun, ConvergesFromThreeDegreesOnAGeneratedScene) {
  ScratchDir dir;
  const std::string scene = dir.file("scene"), start = dir.file("start");
  const ProgramResult gen = run_program(
      build_path("velunor_scene"),
      {"generate", "--out", scene, "--vertices", "20000", "--views", "10", "--width", "480",
       "--height", "360", "--rot-noise", "3", "--trans-noise", "0.03", "--seed", "2"},
      dir.path());
  ASSERT_EQ(gen.status, 0) << gen.err;
  std::filesystem::copy(scene, start, std::filesystem::copy_options::recursive);
  std::ostringstream config;
  config << "./data/out.obj ./data/pose.txt ./out 1 0 " << 525.0 * 480 / 640 << ' '
         << 525.0 * 480 / 640 << " 239.5 179.5\n";
  dir.write("start/data/init_velunor.txt", config.str());

  const ProgramResult run =
      run_program(build_path("velunor"), {"--headless", "--refine", "robust"}, scene);
  ASSERT_EQ(run.status, 0) << run.err;
  const ProgramResult kept = run_program(build_path("velunor"), {"--headless"}, start);
  ASSERT_EQ(kept.status, 0) << kept.err;
  const auto refined = evaluate_scene(scene);
  const auto baseline = evaluate_scene(start);
  std::fprintf(stderr,
               "rotation %.3f -> %.3f deg, mutual %.3f -> %.3f deg, translation %.1f -> %.1f mm, "
               "colour RMSE %.2f -> %.2f\n",
               refined.at("start_rot_mean"), refined.at("refined_rot_mean"),
               refined.at("start_rel_rot_mean"), refined.at("refined_rel_rot_mean"),
               1000 * refined.at("start_trans_mean"), 1000 * refined.at("refined_trans_mean"),
               baseline.at("color_rmse"), refined.at("color_rmse"));
  EXPECT_LT(refined.at("refined_rot_mean"), 0.3 * refined.at("start_rot_mean"));
  EXPECT_LT(refined.at("refined_rel_rot_mean"), 0.3 * refined.at("start_rel_rot_mean"));
  EXPECT_LT(refined.at("refined_trans_mean"), 0.3 * refined.at("start_trans_mean"));
  EXPECT_LT(refined.at("color_rmse"), 0.5 * baseline.at("color_rmse"));
  // Far off, the coarse levels earn their keep.
  const nlohmann::json report = read_report(scene);
  EXPECT_TRUE(report.at("coarse_levels").at("kept").get<bool>()) << report.at("coarse_levels");
}

// Good poses stay good: a partial facade (its borders inside the photographs) on a textured
// backdrop, started from the true poses. The robust mode used to slide every view along the
// wall by three times as much as the classic run; now no view moves by more than 0.05 deg,
// nor by more than the classic run moves it.
TEST(RobustRun, FromTheTruePosesMovesNoViewMoreThanTheClassicRun) {
  ScratchDir dir;
  const std::string scene = dir.file("scene"), classic = dir.file("classic");
  const ProgramResult gen = run_program(
      build_path("velunor_scene"),
      {"generate", "--out", scene, "--shape", "facade", "--partial", "0.6", "--background",
       "textured", "--vertices", "12000", "--views", "8", "--width", "480", "--height", "360",
       "--rot-noise", "0", "--trans-noise", "0", "--seed", "2"},
      dir.path());
  ASSERT_EQ(gen.status, 0) << gen.err;
  std::filesystem::copy(scene, classic, std::filesystem::copy_options::recursive);

  const ProgramResult robust_run =
      run_program(build_path("velunor"), {"--headless", "--refine", "robust"}, scene);
  ASSERT_EQ(robust_run.status, 0) << robust_run.err;
  const ProgramResult classic_run = run_program(build_path("velunor"), {"--headless"}, classic);
  ASSERT_EQ(classic_run.status, 0) << classic_run.err;
  const auto robust = evaluate_scene(scene);
  const auto plain = evaluate_scene(classic);
  ASSERT_LT(robust.at("start_rot_max"), 1e-9);
  std::fprintf(stderr, "from the truth: robust %.3f (largest %.3f), classic %.3f (largest %.3f) deg\n",
               robust.at("refined_rot_mean"), robust.at("refined_rot_max"),
               plain.at("refined_rot_mean"), plain.at("refined_rot_max"));
  EXPECT_LT(robust.at("refined_rot_max"), 0.05);
  for (int i = 0; i < 8; ++i) {
    const std::string view = "view" + std::to_string(i) + "_rot";
    EXPECT_LE(robust.at(view), plain.at(view) + 1e-9) << view;
  }
  // The coarse levels gained little at the finest level, so the start poses were refined
  // there alone.
  const nlohmann::json report = read_report(scene);
  EXPECT_FALSE(report.at("coarse_levels").at("kept").get<bool>()) << report.at("coarse_levels");
}

}  // namespace
}  // namespace velunor::test
