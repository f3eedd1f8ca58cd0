// Whole headless runs of the program on tiny scenes.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "helpers/run_checks.h"
#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "helpers/tiny_scene.h"
#include "io/mesh_reader.h"
#include "io/pose_file.h"

namespace velunor::test {
namespace {

// The scratch folder is the working directory of the program, so its relative paths such as
// ./data/pose.txt and ./out resolve inside it and tests do not share outputs.
ProgramResult run_velunor_in(const ScratchDir& dir, std::vector<std::string> args = {"--headless"}) {
  return run_program(build_path("velunor"), args, dir.path());
}

int count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The poses are printed once every input is there; these are no rotations (a mirror, a
// scaled matrix), which the run finds after the printout.
TEST(Run, PrintsPosesExactlyAsEigenDoesThenStopsOnAPoseThatIsNoRotation) {
  ScratchDir dir;
  write_tiny_scene(dir, smallest_scene());
  // Pose 0 has determinant 1 * -1 * 1 = -1, a mirror. The values also exercise the print format:
  // columns are padded to the widest entry of their matrix, "-12.25" in the first and
  // "1.23457e+07" in the second, where 12345678 is cut to six significant digits. The file holds
  // three rows per pose; the printed fourth row is 0 0 0 1.
  dir.write("data/pose.txt",
            "2\ncolor0.png\n1 0 0 0.5\n0 -1 0 -12.25\n0 0 1 100\n"
            "# second view\ncolor1.png\n0.001 -2e-07 3 4 5 6 7 8\n-9 10 11 12345678\n");
  const ProgramResult r = run_velunor_in(dir);
  EXPECT_EQ(r.out,
            "pose[0]=:\n     1      0      0    0.5\n     0     -1      0 -12.25\n"
            "     0      0      1    100\n     0      0      0      1\n\n"
            "pose[1]=:\n      0.001      -2e-07           3           4\n"
            "          5           6           7           8\n"
            "         -9          10          11 1.23457e+07\n"
            "          0           0           0           1\n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("pose 0 of ./data/pose.txt is not a camera pose"), std::string::npos)
      << r.err;
}

TEST(Run, MissingMeshAtTheDefaultPathFailsWithStatus255) {
  ScratchDir dir;
  // The scratch folder is empty, so the pose file is missing too. The run must mention that on
  // standard error, yet end on the mesh failure and create no out folder.
  const ProgramResult r = run_velunor_in(dir);
  const auto lines = split_lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "read mesh file:./data/out.obj failed!");
  EXPECT_EQ(r.status, 255);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
  EXPECT_NE(r.err.find("pose file"), std::string::npos) << r.err;
}

TEST(Run, ZeroViewsRunsEveryPhaseAndLeavesABlackMesh) {
  ScratchDir dir;
  TinySceneOptions o;
  o.views = 0;
  o.iter_max = 3;
  write_tiny_scene(dir, o);
  std::filesystem::remove(dir.file("data/pose.txt"));
  const ProgramResult r = run_velunor_in(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  // Without views the phase lines still appear in each of the three iterations, but no "pose N..."
  // line follows "Optimizing T...".
  for (int i = 0; i < 3; ++i) expected += "find visibility\nOptimizing C...\nOptimizing T...\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_NE(r.err.find("./data/pose.txt"), std::string::npos) << r.err;

  const std::string ply = read_file(dir.file("out/colored_mesh.ply"));
  ASSERT_FALSE(ply.empty());
  // 11 is the length of "end_header\n"; the binary vertex records start right behind it.
  const size_t body = ply.find("end_header\n") + 11;
  // Each vertex: three doubles, then three colour bytes and the seen flag, all zero.
  ASSERT_NE(ply.find("property uchar blue\nproperty uchar seen\n"), std::string::npos);
  // A record takes 3 * 8 + 3 + 1 = 28 bytes, with the colours at offset 24. For vertex 1 the four
  // checked bytes are body + 52 to body + 55. A change to the vertex properties has to be carried
  // into both numbers.
  for (size_t v = 0; v < 24 * 24; ++v)
    for (int c = 0; c < 4; ++c) ASSERT_EQ(ply[body + v * 28 + 24 + c], 0);
}

TEST(Run, IterMaxZeroPrintsOnlyThePosesAndStillWritesOutputs) {
  ScratchDir dir;
  TinySceneOptions o;
  o.iter_max = 0;
  write_tiny_scene(dir, o);
  const ProgramResult r = run_velunor_in(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = split_lines(r.out);
  EXPECT_EQ(count_of(lines, "find visibility"), 0);
  EXPECT_EQ(lines.size(), 2u * 6u);  // two poses of six lines each
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/refined_poses.txt")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/preview.png")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/overlay/color1.png")));
}

// --refine none: one visibility pass and the colours at the given poses, which are those a
// classic run refines its first iteration against; no pose moves, whatever iter_max says.
TEST(Run, RefineNoneColoursOnceAtTheGivenPoses) {
  ScratchDir dir;
  TinySceneOptions o;
  o.iter_max = 3;
  write_tiny_scene(dir, o);
  const ProgramResult none = run_velunor_in(dir, {"--headless", "--refine", "none"});
  ASSERT_EQ(none.status, 0) << none.err;
  expect_sound_run(none);
  const auto lines = split_lines(none.out);
  // The poses fill indices 0 to 11, which leaves exactly two phase lines. An "Optimizing T..."
  // line or a second iteration would break the count.
  ASSERT_EQ(lines.size(), 2u * 6u + 2u) << none.out;  // two poses of six lines each
  EXPECT_EQ(lines[12], "find visibility");
  EXPECT_EQ(lines[13], "Optimizing C...");
  EXPECT_NE(none.err.find("poses left as given"), std::string::npos) << none.err;

  Poses refined, start;
  ASSERT_TRUE(read_pose_file(refined, dir.file("out/refined_poses.txt"), PoseFileLayout()));
  ASSERT_TRUE(read_pose_file(start, dir.file("data/pose.txt"), PoseFileLayout()));
  ASSERT_EQ(refined.size(), start.size());
  // The small tolerance allows for the trip through text; the report below must show exactly zero
  // change.
  for (size_t i = 0; i < start.size(); ++i) EXPECT_LT(max_abs_diff(refined[i], start[i]), 1e-9);

  const nlohmann::json report =
      nlohmann::json::parse(read_file(dir.file("out/report.json")));
  EXPECT_EQ(report["settings"]["refine"]["value"], "none");
  // One iteration is reported although the configuration asks for three.
  EXPECT_EQ(report["counts"]["iterations"], 1);
  for (const nlohmann::json& view : report["views"]) {
    EXPECT_EQ(view["rotation_change_deg"].get<double>(), 0.0);
    EXPECT_EQ(view["centre_change"].get<double>(), 0.0);
  }
  // Read now because the classic run below writes its mesh to the same path.
  const std::vector<cv::Vec3b> colors = read_vertex_colors(dir.file("out/colored_mesh.ply"));
  ASSERT_FALSE(colors.empty());
  // Guards the comparison at the end, which two entirely black meshes would also pass.
  EXPECT_TRUE(std::any_of(colors.begin(), colors.end(),
                          [](const cv::Vec3b& c) { return c != cv::Vec3b(0, 0, 0); }));

  // A classic run of one iteration puts out the colours its refinement used: the same.
  const ProgramResult classic = run_velunor_in(dir, {"--headless", "--iterations", "1"});
  ASSERT_EQ(classic.status, 0) << classic.err;
  EXPECT_EQ(read_vertex_colors(dir.file("out/colored_mesh.ply")), colors);
}

TEST(Run, ProgressLinesFollowThePhasesAndRepeatExactly) {
  ScratchDir dir;
  write_tiny_scene(dir);
  const ProgramResult first = run_velunor_in(dir);
  ASSERT_EQ(first.status, 0) << first.err;
  const auto lines = split_lines(first.out);
  const std::regex aita(R"(aita:= -?\d+\.\d{6})"), step(R"(\d+ -?\d+\.\d{6})");
  // Two poses print a title, four rows and a blank line each, so the first phase line is at index
  // 12.
  size_t k = 12;  // after the pose printout
  for (int iteration = 0; iteration < 2; ++iteration) {
    // Keeps the three reads below in range and requires at least one more line for the first pose.
    ASSERT_LT(k + 3, lines.size());
    EXPECT_EQ(lines[k++], "find visibility");
    EXPECT_EQ(lines[k++], "Optimizing C...");
    EXPECT_EQ(lines[k++], "Optimizing T...");
    for (int view = 0; view < 2; ++view) {
      ASSERT_LT(k, lines.size());
      EXPECT_EQ(lines[k++], "pose " + std::to_string(view) + "...");
      // How many solver lines a pose prints is left open, so they are skipped by shape alone. The
      // bound is tested first because lines[k] would otherwise be read past the end.
      while (k < lines.size() && (std::regex_match(lines[k], aita) || std::regex_match(lines[k], step)))
        ++k;
    }
  }
  // The skipping loop stops at any line it does not recognise, so reaching the end proves that
  // nothing unexpected was printed.
  EXPECT_EQ(k, lines.size());
  EXPECT_NE(first.out.find("\n0 "), std::string::npos) << "no accepted step at all";

  // Runs in the same folder, with the first run's outputs already present; neither those nor
  // chance may alter the printout.
  const ProgramResult second = run_velunor_in(dir);
  EXPECT_EQ(second.out, first.out);
}

TEST(Run, OutputsParseBack) {
  ScratchDir dir;
  write_tiny_scene(dir);
  const ProgramResult r = run_velunor_in(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  Eigen::MatrixXd V, V_in;
  Eigen::MatrixXi F, F_in;
  std::string error;
  ASSERT_TRUE(read_triangle_mesh(dir.file("out/colored_mesh.ply"), V, F, error)) << error;
  ASSERT_TRUE(read_triangle_mesh(dir.file("data/out.obj"), V_in, F_in, error)) << error;
  // Exact equality is intended: the mesh file stores positions as doubles, so refinement and
  // output must leave the geometry and the vertex order untouched.
  EXPECT_EQ(V, V_in);
  EXPECT_EQ(F, F_in);
  Poses refined, start;
  ASSERT_TRUE(read_pose_file(refined, dir.file("out/refined_poses.txt"), PoseFileLayout()));
  ASSERT_TRUE(read_pose_file(start, dir.file("data/pose.txt"), PoseFileLayout()));
  // Has to stop the test on a mismatch, since the loop below indexes both poses.
  ASSERT_EQ(refined.size(), 2u);
  // Refinement moves poses a little, never wildly, on this well-posed scene.
  for (size_t i = 0; i < 2; ++i) EXPECT_LT(max_abs_diff(refined[i], start[i]), 0.1);
  for (const char* name : {"colored_mesh.ply", "refined_poses.txt", "preview.png"})
    EXPECT_NE(r.err.find(name), std::string::npos) << name;
}

TEST(Run, HelpExplainsAndStrayArgumentsStopTheRun) {
  ScratchDir dir;
  // No scene has been written yet, so help has to work without any input files.
  const ProgramResult help = run_velunor_in(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--headless"), std::string::npos);

  // With a complete scene in place, the unknown argument is the only reason left to stop. Status 2
  // sets it apart from the 1 given for a bad pose, and the empty output and absent out folder show
  // that no work began.
  write_tiny_scene(dir);
  const ProgramResult stray = run_velunor_in(dir, {"--headless", "--frobnicate"});
  EXPECT_EQ(stray.status, 2);
  EXPECT_NE(stray.err.find("--frobnicate"), std::string::npos);
  EXPECT_TRUE(stray.out.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

}  // namespace
}  // namespace velunor::test
