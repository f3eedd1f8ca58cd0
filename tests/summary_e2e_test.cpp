// The end-of-run summary on standard error: per-view figures, flagged views, unseen vertices.
#include <gtest/gtest.h>

#include <regex>

#include "camera/frames.h"
#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "io/pose_file.h"
#include "tools/scene_generator.h"

namespace velunor::test {
namespace {

// A generated scene whose start pose of `bad_view` is moved far beyond what the refinement
// corrects.
void make_scene_with_a_bad_view(const ScratchDir& dir, int bad_view, bool perturb = true) {
  const ProgramResult gen = run_program(
      build_path("velunor_scene"),
      {"generate", "--out", dir.path(), "--vertices", "8000", "--views", "6", "--seed", "5",
       "--iter-max", "3"},
      dir.path());
  ASSERT_EQ(gen.status, 0) << gen.err;
  Poses file_poses, poses;
  ASSERT_TRUE(read_pose_file(file_poses, dir.file("data/pose.txt"), PoseFileLayout()));
  ASSERT_EQ(cam_from_mesh_from_file(file_poses, poses), -1);
  if (perturb) poses[bad_view] = perturb_pose(poses[bad_view], 3.0, 0.03, 11);
  std::string error;
  ASSERT_TRUE(write_pose_file(file_poses_from_cam_from_mesh(poses), dir.file("data/pose.txt"), error)) << error;
}

TEST(Summary, FlagsTheBadlyPerturbedViewAndCountsUnseenVertices) {
  ScratchDir dir;
  const int bad_view = 2;
  make_scene_with_a_bad_view(dir, bad_view);
  const ProgramResult r = run_program(build_path("velunor"), {"--headless"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("velunor: warning: view " + std::to_string(bad_view) + ": "),
            std::string::npos)
      << r.err;
  // One table line per view after the heading, in view order.
  const size_t table = r.err.find("summary of the last pose refinement (iteration 3)");
  ASSERT_NE(table, std::string::npos) << r.err;
  const std::regex row(R"(velunor:   +(\d+) +(\d+) +([0-9.]+) +([0-9.]+) +([0-9.]+) +([0-9.]+) +(\d+) +([a-z ]+))");
  int next = 0;
  for (const std::string& line : split_lines(r.err.substr(table))) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    EXPECT_EQ(std::stoi(m[1]), next++);
    EXPECT_GT(std::stoi(m[2]), 0) << line;
  }
  EXPECT_EQ(next, 6);
  // The generated blob is closed: its underside is seen by no view.
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(warning: \d+ of \d+ vertices are seen by no view and left black)")))
      << r.err;

  // Quiet keeps the warnings, drops the table.
  const ProgramResult quiet = run_program(build_path("velunor"), {"--headless", "--quiet"}, dir.path());
  EXPECT_NE(quiet.err.find("warning: view " + std::to_string(bad_view) + ": "), std::string::npos);
  EXPECT_EQ(quiet.err.find("summary of the last pose refinement"), std::string::npos);
  EXPECT_EQ(quiet.out, r.out);

  // The same scene without the bad view: no view flagged.
  ScratchDir control_dir;
  make_scene_with_a_bad_view(control_dir, bad_view, false);
  const ProgramResult control = run_program(build_path("velunor"), {"--headless"}, control_dir.path());
  ASSERT_EQ(control.status, 0) << control.err;
  EXPECT_EQ(control.err.find("warning: view "), std::string::npos) << control.err;
}

}  // namespace
}  // namespace velunor::test
