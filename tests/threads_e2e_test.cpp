// Whole headless runs on a generated scene with one and with two threads: the same output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "helpers/run_program.h"
#include "helpers/test_helpers.h"

namespace velunor::test {
namespace {

namespace fs = std::filesystem;

// Every file under `dir`, by path relative to it, with its content.
std::map<std::string, std::string> files_under(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = read_file(entry.path().string());
  return files;
}

TEST(Threads, OneAndTwoThreadsPrintAndWriteTheSameInBothModes) {
  ScratchDir dir;
  const std::string scene = dir.file("scene");
  // Enough views for both threads to refine several each, and perturbed poses so that steps
  // are taken and damped.
  const ProgramResult gen = run_program(
      build_path("velunor_scene"),
      {"generate", "--out", scene, "--vertices", "6000", "--views", "7", "--seed", "5",
       "--iter-max", "3", "--iter-max-t", "10", "--rot-noise", "1.0", "--trans-noise", "0.01"},
      dir.path());
  ASSERT_EQ(gen.status, 0) << gen.err;

  // Both refinements: with two threads the views are drawn on two GL contexts at once, and
  // the robust mode's depth-edge masks come from whichever context drew the view.
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, std::vector<std::string>{"--refine", "robust"}}) {
    SCOPED_TRACE(mode.empty() ? "classic" : "robust");
    std::vector<std::string> args{"--headless"};
    args.insert(args.end(), mode.begin(), mode.end());
    std::map<std::string, ProgramResult> runs;
    std::map<std::string, std::map<std::string, std::string>> outputs;
    for (const std::string threads : {"1", "2"}) {
      const std::string run_dir = dir.file("run" + threads + (mode.empty() ? "c" : "r"));
      fs::create_directories(run_dir);
      fs::copy(scene + "/data", run_dir + "/data", fs::copy_options::recursive);
      runs[threads] = run_program(build_path("velunor"), args, run_dir, false,
                                  {{"OMP_NUM_THREADS", threads}});
      ASSERT_EQ(runs[threads].status, 0) << threads << " threads:\n" << runs[threads].err;
      outputs[threads] = files_under(run_dir + "/out");
    }

    const std::string& out = runs["1"].out;
    // A real run: every view refined in every iteration, with accepted steps.
    for (int view = 0; view < 7; ++view)
      EXPECT_NE(out.find("pose " + std::to_string(view) + "...\n0 "), std::string::npos) << view;
    EXPECT_EQ(runs["2"].out, out);

    // The files written agree too: poses, coloured mesh, overlays and preview.
    ASSERT_EQ(outputs["1"].size(), outputs["2"].size());
    EXPECT_GE(outputs["1"].size(), 2u + 7u + 1u);
    for (const auto& [name, content] : outputs["1"]) {
      ASSERT_TRUE(outputs["2"].count(name)) << name;
      if (name == "report.json") continue;  // holds times and the thread count; compared below
      EXPECT_TRUE(outputs["2"][name] == content) << name << " differs";
    }
    // The report's figures agree once the times, the thread count and where and how the run
    // was started are set aside.
    std::map<std::string, nlohmann::json> reports;
    for (const std::string threads : {"1", "2"}) {
      nlohmann::json report = nlohmann::json::parse(outputs[threads]["report.json"]);
      report.erase("seconds");
      for (const char* key : {"started", "working_folder", "command_line"}) report.erase(key);
      for (nlohmann::json& iteration : report["iterations"]) iteration.erase("seconds");
      EXPECT_EQ(report["settings"]["threads"]["value"], std::stoi(threads));
      report["settings"].erase("threads");
      reports[threads] = report;
    }
    EXPECT_EQ(reports["1"], reports["2"]);
    EXPECT_EQ(reports["1"]["iterations"].size(), 3u);
  }
}

}  // namespace
}  // namespace velunor::test
