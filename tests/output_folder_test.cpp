// Outputs replaced whole: written aside, put in place in one step, the previous set kept
// until then, a second run refused, nothing of a user's lost.
#include "app/output_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "helpers/test_helpers.h"

namespace velunor {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScratchDir;

// The entries of `dir`, names only, sorted.
std::vector<std::string> entries(const std::string& dir) {
  // directory_iterator promises no order, so the names are sorted to compare equal from run to
  // run.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OutputFolder, NewSetReplacesThePreviousOneWholeAndLeavesNothingBeside) {
  // The same steps must end in the same folder whether or not out existed before.
  for (const bool had_outputs : {false, true}) {
    ScratchDir dir;
    const fs::path out = dir.file("out");
    if (had_outputs) {
      dir.write("out/colored_mesh.ply", "old mesh");
      dir.write("out/exposure_gains.txt", "old gains");  // a file this run does not write
    }
    OutputFolder folder;
    std::string error;
    ASSERT_TRUE(folder.claim(out, error)) << error;
    EXPECT_EQ(folder.staging(), staging_folder_for(out));
    // Until the commit, out_dir is what it was.
    std::ofstream(folder.staging() / "colored_mesh.ply") << "new mesh";
    fs::create_directory(folder.staging() / "overlay");
    std::ofstream(folder.staging() / "overlay" / "color0.png") << "png";
    // With no earlier outputs, claim must not create out itself; with some, they must stay
    // readable under their old names until the commit.
    EXPECT_EQ(fs::exists(out), had_outputs);
    if (had_outputs) {
      EXPECT_EQ(read_file((out / "colored_mesh.ply").string()), "old mesh");
    }

    ASSERT_TRUE(folder.commit(error)) << error;
    EXPECT_EQ(read_file((out / "colored_mesh.ply").string()), "new mesh");
    EXPECT_EQ(read_file((out / "overlay" / "color0.png").string()), "png");
    EXPECT_FALSE(fs::exists(out / "exposure_gains.txt")) << "a stale file of an earlier run";
    // folder is still alive here, so it is commit, not the destructor, that has to clear away the
    // staging folder.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out"}) << "nothing left beside";
  }
}

TEST(OutputFolder, AnAbandonedRunLeavesThePreviousSetAndNoFolderBehind) {
  ScratchDir dir;
  dir.write("out/refined_poses.txt", "old poses");
  {
    // The inner scope ends the run without a commit: destroying folder has to remove the staging
    // folder, half-written file included, before the checks below.
    OutputFolder folder;
    std::string error;
    ASSERT_TRUE(folder.claim(dir.file("out"), error)) << error;
    std::ofstream(folder.staging() / "refined_poses.txt") << "half";
  }  // a run that fails never commits
  EXPECT_EQ(read_file(dir.file("out/refined_poses.txt")), "old poses");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out"});
}

TEST(OutputFolder, ASecondRunIsRefusedAndAKilledRunsFolderIsTakenOver) {
  ScratchDir dir;
  OutputFolder first;
  std::string error;
  ASSERT_TRUE(first.claim(dir.file("out"), error)) << error;
  OutputFolder second;
  // first still holds its claim, so this one fails. The refusal must not disturb the staging
  // folder either, since first writes to it and commits just after.
  EXPECT_FALSE(second.claim(dir.file("out"), error));
  EXPECT_NE(error.find("another run is writing to"), std::string::npos) << error;
  std::ofstream(first.staging() / "colored_mesh.ply") << "first";
  ASSERT_TRUE(first.commit(error)) << error;
  EXPECT_EQ(read_file(dir.file("out/colored_mesh.ply")), "first");

  // A staging folder nobody holds is what a killed run leaves: the next run removes it.
  const fs::path left = staging_folder_for(dir.file("out"));
  // Built by hand, with no OutputFolder claiming it. first is still in scope, so the claim by
  // third also shows that commit ended the claim of first.
  fs::create_directories(left / "overlay");
  std::ofstream(left / "report.json") << "partial";
  OutputFolder third;
  ASSERT_TRUE(third.claim(dir.file("out"), error)) << error;
  // The old overlay folder and report.json must be gone, or partial files of the killed run would
  // end up in the next set.
  EXPECT_TRUE(fs::is_empty(third.staging()));
}

TEST(OutputFolder, RefusesFoldersItWouldLoseFilesOf) {
  // make sets up what stands at the output path before the claim, and message is a fragment the
  // error must contain.
  struct Case {
    const char* name;
    std::function<void(const ScratchDir&)> make;
    const char* message;
  };
  const Case cases[] = {
      {"a user's file", [](const ScratchDir& d) { d.write("out/notes.txt", "mine"); },
       "holds 'notes.txt', which is not a file this program writes"},
      {"a name like an atlas page's", [](const ScratchDir& d) { d.write("out/textured_mesh_a.png", "mine"); },
       "holds 'textured_mesh_a.png'"},
      {"a user's folder", [](const ScratchDir& d) { fs::create_directories(d.file("out/photos")); },
       "holds 'photos'"},
      {"a file in its place", [](const ScratchDir& d) { d.write("out", "a file"); },
       "cannot create output folder"},
      {"under a file", [](const ScratchDir& d) { d.write("blocker", "a file"); },
       "cannot create output folder"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    c.make(dir);
    // Taken after make, so the comparison below shows that a refused claim neither removes what
    // was there nor leaves a staging folder beside it.
    const std::vector<std::string> before = entries(dir.path());
    OutputFolder folder;
    std::string error;
    // The last case asks for a folder inside a regular file; the others use out directly.
    const std::string out = std::string(c.name) == "under a file" ? dir.file("blocker/out") : dir.file("out");
    EXPECT_FALSE(folder.claim(out, error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(out), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(entries(dir.path()), before) << c.name;
  }
}

// The staging name is a dot, the folder's own name and a suffix, in the same parent. A leading
// "./" is dropped, and a trailing slash must not count as an empty name: "results/run1/" still
// gives run1.
TEST(OutputFolder, StagingStandsBesideTheFolderItReplaces) {
  EXPECT_EQ(staging_folder_for("./out"), fs::path(".out.velunor-incomplete"));
  EXPECT_EQ(staging_folder_for("results/run1/"), fs::path("results/.run1.velunor-incomplete"));
  EXPECT_EQ(staging_folder_for("/data/x"), fs::path("/data/.x.velunor-incomplete"));
}

}  // namespace
}  // namespace velunor
