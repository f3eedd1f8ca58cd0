// Whole runs meeting what a demanding user does to them: zero views in every mode, a full
// standard output, a second run on the same out_dir, one that fails to write, and the
// outputs of a run with fewer files replacing a set with more. Each ends with a clear
// message or the specified run, never a crash, and out_dir always holds one whole set.
#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

#include <filesystem>

#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "helpers/tiny_scene.h"

namespace velunor::test {
namespace {

namespace fs = std::filesystem;

// Every file below `dir` with its contents, by path relative to it.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = read_file(e.path().string());
  return files;
}

TEST(RunFaults, ZeroViewsRunTheSpecifiedRunInEveryMode) {
  const std::vector<std::vector<std::string>> modes = {
      {"--headless"},
      {"--headless", "--exposure"},
      {"--headless", "--refine", "robust"},
      {"--headless", "--refine", "robust", "--exposure"},
  };
  for (const auto& args : modes) {
    ScratchDir dir;
    write_tiny_scene(dir, smallest_scene());
    dir.write("data/pose.txt", "0\n");
    const ProgramResult r = run_program(build_path("velunor"), args, dir.path());
    EXPECT_EQ(r.status, 0) << args.back() << "\n" << r.err;
    EXPECT_EQ(r.out, "find visibility\nOptimizing C...\nOptimizing T...\n") << args.back();
    EXPECT_TRUE(fs::exists(dir.file("out/colored_mesh.ply"))) << args.back();
  }
}

TEST(RunFaults, AFifoAsPoseFileOrConfigurationIsNotReadAndNothingWaits) {
  for (const char* input : {"data/pose.txt", "data/init_velunor.txt"}) {
    ScratchDir dir;
    write_tiny_scene(dir, smallest_scene());
    fs::remove(dir.file(input));
    ASSERT_EQ(mkfifo(dir.file(input).c_str(), 0600), 0);
    const ProgramResult r = run_program(build_path("velunor"), {"--headless"}, dir.path());
    const bool poses = std::string(input) == "data/pose.txt";
    const std::string said = poses ? "./data/pose.txt: not a regular file; running with zero views"
                                   : "./data/init_velunor.txt cannot be read";
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    // Without the configuration the built-in intrinsics, made for 640 x 480, see nothing in
    // the small photographs: an error, not a black mesh.
    EXPECT_EQ(r.status, poses ? 0 : 1) << input << "\n" << r.err;
    if (!poses) {
      EXPECT_NE(r.err.find("no view sees any vertex"), std::string::npos) << r.err;
    }
  }
}

TEST(RunFaults, AnInterruptedRunLeavesThePreviousSetAndTheNextRunClearsUp) {
  ScratchDir dir;
  // Large enough that the rest of the run takes far longer than the signal takes to arrive.
  TinySceneOptions o;
  o.views = 6;
  o.grid = 150;
  o.width = 320;
  o.height = 240;
  o.iter_max = 6;
  o.iter_max_T = 20;
  write_tiny_scene(dir, o);
  const std::string velunor = build_path("velunor");
  ASSERT_EQ(run_program(velunor, {"--headless"}, dir.path()).status, 0);
  const auto before = snapshot(dir.file("out"));
  // Interrupted in the first iteration's visibility, colour and pose phases, by SIGINT (^C)
  // and by SIGTERM: the line of the phase is the cue, and five iterations are still to come.
  for (const char* phase : {"find visibility", "Optimizing C...", "Optimizing T..."})
    for (const char* signal : {"INT", "TERM"}) {
      // A shell starts background commands with SIGINT ignored; env gives it back.
      const std::string script =
          "cd '" + dir.path() + "' && rm -f o.txt && (env --default-signal=INT '" + velunor +
          "' --headless --threads 1 > o.txt 2> e.txt & pid=$!; "
          "until grep -q '^" + phase + "' o.txt 2>/dev/null || ! kill -0 $pid 2>/dev/null; do "
          "sleep 0.005; done; kill -" + signal + " $pid; wait $pid; exit $?)";
      const int status = std::system(script.c_str());
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_GT(WEXITSTATUS(status), 128) << phase << " " << signal << ": not ended by the signal";
      EXPECT_TRUE(snapshot(dir.file("out")) == before) << phase << " " << signal;
    }
  // What the interrupted runs left beside out_dir is named as incomplete, and the next run
  // removes it.
  const ProgramResult r = run_program(velunor, {"--headless"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir.file(".out.velunor-incomplete")));
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("velunor-incomplete"), std::string::npos)
        << e.path();
}

TEST(RunFaults, AFullStandardOutputEndsTheRunWithAMessageAndLeavesOutDirAlone) {
  ScratchDir dir;
  write_tiny_scene(dir, smallest_scene());
  const std::string velunor = build_path("velunor");
  const std::string command =
      "cd '" + dir.path() + "' && '" + velunor + "' --headless > /dev/full 2> err.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(read_file(dir.file("err.txt")).find("cannot write to standard output"),
            std::string::npos)
      << read_file(dir.file("err.txt"));
  EXPECT_FALSE(fs::exists(dir.file("out/colored_mesh.ply")));
}

TEST(RunFaults, ANewSetReplacesTheOldWholeAndAFailedWriteKeepsIt) {
  ScratchDir dir;
  write_tiny_scene(dir, smallest_scene());
  const std::string velunor = build_path("velunor");
  // A first set with exposure gains, then a plain run: no gains file of the first stays.
  ProgramResult r = run_program(velunor, {"--headless", "--exposure"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(fs::exists(dir.file("out/exposure_gains.txt")));
  r = run_program(velunor, {"--headless"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir.file("out/exposure_gains.txt"))) << "a stale file of the first run";
  const auto before = snapshot(dir.file("out"));
  ASSERT_FALSE(before.empty());

  // A staging folder a killed run left is cleared, not in the way.
  dir.write(".out.velunor-incomplete/overlay", "in the way");
  r = run_program(velunor, {"--headless"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir.file(".out.velunor-incomplete")));
  const auto before_failures = snapshot(dir.file("out"));

  // A full disk at each file in turn: a message naming it, status 1, out_dir as it was and
  // nothing left beside it.
  for (const char* file : {"colored_mesh.ply", "refined_poses.txt", "cameras.txt", "images.txt",
                           "color1.png", "preview.png", "report.json"}) {
    r = run_program(velunor, {"--headless"}, dir.path(), false,
                    {{"LD_PRELOAD", VELUNOR_FAIL_WRITES_SHIM},
                     {"VELUNOR_FAIL_WRITES", file},
                     {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}});
    EXPECT_EQ(r.status, 1) << file << "\n" << r.err;
    EXPECT_NE(r.err.find(file), std::string::npos) << file << "\n" << r.err;
    EXPECT_NE(r.err.find("nothing was written to ./out"), std::string::npos) << file << "\n" << r.err;
    EXPECT_EQ(r.err.find("wrote "), std::string::npos) << file << "\n" << r.err;
    EXPECT_EQ(snapshot(dir.file("out")), before_failures) << file;
    EXPECT_FALSE(fs::exists(dir.file(".out.velunor-incomplete"))) << file;
  }

  // ^C while a file is being written: the run ends by the signal, out_dir is as it was, and
  // the next run clears what the interrupted one left.
  auto interrupted_before = snapshot(dir.file("out"));
  for (const char* file : {"colored_mesh.ply", "refined_poses.txt", "images.txt", "color1.png",
                           "report.json"}) {
    r = run_program(velunor, {"--headless"}, dir.path(), false,
                    {{"LD_PRELOAD", VELUNOR_FAIL_WRITES_SHIM},
                     {"VELUNOR_INTERRUPT_WRITES", file},
                     {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}});
    EXPECT_EQ(r.signal, SIGINT) << file << "\n" << r.err;
    EXPECT_EQ(snapshot(dir.file("out")), interrupted_before) << file;
    r = run_program(velunor, {"--headless"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir.file(".out.velunor-incomplete"))) << file << ": not cleared";
    interrupted_before = snapshot(dir.file("out"));
  }

  // A user's file in out_dir: refused before any work, nothing touched.
  dir.write("out/notes.txt", "mine");
  const auto with_notes = snapshot(dir.file("out"));
  r = run_program(velunor, {"--headless"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("holds 'notes.txt'"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("find visibility"), std::string::npos) << "refused before the work";
  EXPECT_EQ(snapshot(dir.file("out")), with_notes);
}

}  // namespace
}  // namespace velunor::test
