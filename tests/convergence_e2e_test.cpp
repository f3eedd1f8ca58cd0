// A generated scene with perturbed start poses: a run brings the views into better agreement.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "helpers/run_program.h"
#include "helpers/test_helpers.h"

namespace velunor::test {
namespace {

// The first view error printed for `view` in each outer iteration.
std::vector<double> first_errors_of_view(const std::string& out, int view) {
  std::vector<double> errors;
  const auto lines = split_lines(out);
  for (size_t k = 0; k + 1 < lines.size(); ++k)
    if (lines[k] == "pose " + std::to_string(view) + "..." && lines[k + 1].rfind("0 ", 0) == 0)
      errors.push_back(std::stod(lines[k + 1].substr(2)));
  return errors;
}

TEST(Convergence, RefinementLowersTranslationPhotometricAndColorErrors) {
  ScratchDir dir;
  const std::string scene = dir.file("scene"), start = dir.file("start");
  const ProgramResult gen = run_program(
      build_path("velunor_scene"),
      {"generate", "--out", scene, "--vertices", "8000", "--views", "8", "--seed", "1",
       "--iter-max", "8"},
      dir.path());
  ASSERT_EQ(gen.status, 0) << gen.err;

  // The same scene with the start poses kept: its colours are what the run must beat.
  std::filesystem::copy(scene, start, std::filesystem::copy_options::recursive);
  dir.write("start/data/init_velunor.txt",
            "./data/out.obj ./data/pose.txt ./out 1 0 525 525 319.5 239.5\n");

  const ProgramResult run = run_program(build_path("velunor"), {"--headless"}, scene);
  ASSERT_EQ(run.status, 0) << run.err;
  const ProgramResult kept = run_program(build_path("velunor"), {"--headless"}, start);
  ASSERT_EQ(kept.status, 0) << kept.err;

  const auto refined = evaluate_scene(scene);
  const auto baseline = evaluate_scene(start);
  ASSERT_TRUE(refined.count("refined_trans_mean") && refined.count("color_rmse"));
  ASSERT_TRUE(baseline.count("color_rmse"));
  std::fprintf(stderr, "translation %.5f -> %.5f, rotation %.3f -> %.3f deg, colour RMSE %.2f -> %.2f\n",
               refined.at("start_trans_mean"), refined.at("refined_trans_mean"),
               refined.at("start_rot_mean"), refined.at("refined_rot_mean"),
               baseline.at("color_rmse"), refined.at("color_rmse"));
  EXPECT_LT(refined.at("refined_trans_mean"), 0.6 * refined.at("start_trans_mean"));
  EXPECT_LT(refined.at("color_rmse"), 0.8 * baseline.at("color_rmse"));
  // Rotation about the object's centre is pinned only by the shape's parallax; it must at
  // least not run away.
  EXPECT_LT(refined.at("refined_rot_mean"), 2.0 * refined.at("start_rot_mean"));

  for (int view = 0; view < 8; ++view) {
    const std::vector<double> errors = first_errors_of_view(run.out, view);
    ASSERT_EQ(errors.size(), 8u) << "view " << view;
    EXPECT_LT(errors.back(), 0.8 * errors.front()) << "view " << view;
  }
}

}  // namespace
}  // namespace velunor::test
