// Whole runs driven by the command line: -C, bad options, threads.
#include <gtest/gtest.h>

#include <filesystem>

#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "helpers/tiny_scene.h"

namespace velunor::test {
namespace {

TEST(CommandLineRun, DirectoryOptionGivesTheSameRunAsStartingThere) {
  ScratchDir inside, elsewhere, start;
  write_tiny_scene(inside);
  write_tiny_scene(elsewhere);
  const ProgramResult here = run_program(build_path("velunor"), {"--headless"}, inside.path());
  ASSERT_EQ(here.status, 0) << here.err;
  // Relative to the folder it starts in, as with make -C; and repeated, each from the last.
  std::filesystem::create_directories(start.file("a"));
  const std::string relative =
      std::filesystem::relative(elsewhere.path(), start.file("a")).string();
  const ProgramResult there = run_program(
      build_path("velunor"), {"-C", "a", "--directory=" + relative, "--headless"}, start.path());
  ASSERT_EQ(there.status, 0) << there.err;
  EXPECT_EQ(there.out, here.out);
  EXPECT_FALSE(std::filesystem::exists(start.file("out")));
  EXPECT_FALSE(std::filesystem::exists(start.file("a/out")));
  for (const char* name : {"out/colored_mesh.ply", "out/refined_poses.txt",
                           "out/overlay/color1.png"}) {
    const std::string a = read_file(inside.file(name)), b = read_file(elsewhere.file(name));
    EXPECT_FALSE(a.empty()) << name;
    EXPECT_EQ(a, b) << name;
  }
}

TEST(CommandLineRun, MissingDirectoryIsAClearErrorBeforeAnything) {
  ScratchDir dir;
  write_tiny_scene(dir);
  const ProgramResult r =
      run_program(build_path("velunor"), {"-C", "no/such/folder", "--headless"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("'no/such/folder'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));

  // A file is not a folder either.
  const ProgramResult file = run_program(build_path("velunor"),
                                         {"-C", "data/pose.txt", "--headless"}, dir.path());
  EXPECT_EQ(file.status, 2);
  EXPECT_NE(file.err.find("'data/pose.txt'"), std::string::npos) << file.err;
}

TEST(CommandLineRun, EveryBadOptionStopsBeforeTheRunWithStatusTwo) {
  ScratchDir dir;
  write_tiny_scene(dir);
  const std::vector<std::vector<std::string>> bad = {
      {"/path/to/scan"},        {"--data-dir", "x"},     {"-x"},
      {"--refine", "fast"},     {"--levels", "-2"},      {"--threads", "0"},
      {"--threads", "many"},    {"--headless", "stray"}, {"--frobnicate", "--headless"},
  };
  for (const auto& args : bad) {
    const ProgramResult r = run_program(build_path("velunor"), args, dir.path());
    EXPECT_EQ(r.status, 2) << args.front() << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << args.front();
    EXPECT_NE(r.err.find("Usage: velunor"), std::string::npos) << args.front();
    EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << args.front();
  }
}

TEST(CommandLineRun, VersionPrintsAndRunsNothing) {
  ScratchDir dir;
  write_tiny_scene(dir);
  const ProgramResult r = run_program(build_path("velunor"), {"--version"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("velunor ", 0), 0u) << r.out;
  EXPECT_EQ(split_lines(r.out).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

TEST(CommandLineRun, ThreadCountLeavesStandardOutputAlone) {
  ScratchDir one, two;
  TinySceneOptions o;
  o.grid = 40;  // enough vertices for the parallel sections to use their threads
  write_tiny_scene(one, o);
  write_tiny_scene(two, o);
  const ProgramResult a = run_program(build_path("velunor"), {"--headless", "--threads", "1"},
                                      one.path());
  const ProgramResult b = run_program(build_path("velunor"), {"--headless", "--threads=2"},
                                      two.path());
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(read_file(one.file("out/refined_poses.txt")), read_file(two.file("out/refined_poses.txt")));
}

}  // namespace
}  // namespace velunor::test
