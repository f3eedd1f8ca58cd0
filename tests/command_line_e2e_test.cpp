// Whole runs driven by the command line: -C, bad options, threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "helpers/tiny_scene.h"

namespace velunor::test {
namespace {

// Two identical scenes are run, one by starting inside it and one reached through -C from a third
// folder. With the same input on both sides, standard output and the result files can be compared
// byte for byte.
TEST(CommandLineRun, DirectoryOptionGivesTheSameRunAsStartingThere) {
  ScratchDir inside, elsewhere, start;
  write_tiny_scene(inside);
  write_tiny_scene(elsewhere);
  const ProgramResult here = run_program(build_path("velunor"), {"--headless"}, inside.path());
  // Fatal on failure, because the comparisons below say nothing about a run that stopped early.
  ASSERT_EQ(here.status, 0) << here.err;
  // Relative to the folder it starts in, as with make -C; and repeated, each from the last.
  std::filesystem::create_directories(start.file("a"));
  // The path is computed from start/a, not from start, so it leads to the second scene only if
  // --directory is resolved after -C a has taken effect. Resolved from start, it would name some
  // other folder.
  const std::string relative =
      std::filesystem::relative(elsewhere.path(), start.file("a")).string();
  const ProgramResult there = run_program(
      build_path("velunor"), {"-C", "a", "--directory=" + relative, "--headless"}, start.path());
  ASSERT_EQ(there.status, 0) << there.err;
  EXPECT_EQ(there.out, here.out);
  // The scene's output folder is relative, so it has to follow the last directory change. Neither
  // the starting folder nor the one passed through may receive results.
  EXPECT_FALSE(std::filesystem::exists(start.file("out")));
  EXPECT_FALSE(std::filesystem::exists(start.file("a/out")));
  for (const char* name : {"out/colored_mesh.ply", "out/refined_poses.txt",
                           "out/overlay/color1.png"}) {
    const std::string a = read_file(inside.file(name)), b = read_file(elsewhere.file(name));
    // Two empty contents would compare equal, so the first is checked for content before the
    // comparison.
    EXPECT_FALSE(a.empty()) << name;
    EXPECT_EQ(a, b) << name;
  }
}

// The options of the configuration's fields give the run the configuration file would.
TEST(CommandLineRun, FieldOptionsStandInForTheConfigurationFile) {
  ScratchDir with_file, with_options;
  write_tiny_scene(with_file);
  write_tiny_scene(with_options);
  // The option values come from the very file the first run reads, so both runs work with the same
  // numbers. It is read here because the second scene's copy is deleted below.
  const std::string config = read_file(with_file.file("data/init_velunor.txt"));
  std::istringstream fields(config);
  std::string mesh, poses, out, iterations, pose_iterations, fx, fy, cx, cy;
  // Nine fields separated by white space, in the order the program reads them. They stay strings
  // so that the same digits reach the command line, with no rounding from parsing and printing
  // them again.
  ASSERT_TRUE(fields >> mesh >> poses >> out >> iterations >> pose_iterations >> fx >> fy >> cx >> cy);
  std::filesystem::remove(with_options.file("data/init_velunor.txt"));
  // Elsewhere than the defaults, so that the options must be the ones in force.
  std::filesystem::rename(with_options.file("data/out.obj"), with_options.file("scan.obj"));
  std::filesystem::rename(with_options.file("data/pose.txt"), with_options.file("cameras.txt"));
  const ProgramResult a = run_program(build_path("velunor"), {"--headless"}, with_file.path());
  ASSERT_EQ(a.status, 0) << a.err;
  const ProgramResult b = run_program(
      build_path("velunor"),
      {"--headless", "--mesh", "scan.obj", "--poses=cameras.txt", "--out", "result",
       "--iterations", iterations, "--pose-iterations", pose_iterations, "--intrinsics",
       fx + "," + fy + "," + cx + "," + cy},
      with_options.path());
  ASSERT_EQ(b.status, 0) << b.err;
  // The two runs use different names for the mesh, the poses and the output folder, so this
  // equality also requires that standard output of a successful run mentions none of them.
  EXPECT_EQ(b.out, a.out);
  EXPECT_EQ(read_file(with_options.file("result/colored_mesh.ply")),
            read_file(with_file.file("out/colored_mesh.ply")));
  // Each pattern wants the name, spaces, a value without spaces and the source column. The space
  // demanded after the name keeps iter_max from matching the iter_max_T line. The intrinsics are
  // sampled by the first and last of their comma-separated list.
  for (const char* name : {"meshfile", "posefile", "out_dir", "iter_max", "iter_max_T", "fx", "cy"})
    EXPECT_TRUE(std::regex_search(b.err, std::regex(std::string("velunor:   ") + name +
                                                    " +[^ ]+ +command line\n")))
        << name << "\n" << b.err;
}

// The starting folder holds a complete scene, so a program that ignored the failed change of
// directory would run there and leave an out folder, which the checks would catch.
TEST(CommandLineRun, MissingDirectoryIsAClearErrorBeforeAnything) {
  ScratchDir dir;
  write_tiny_scene(dir);
  const ProgramResult r =
      run_program(build_path("velunor"), {"-C", "no/such/folder", "--headless"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("'no/such/folder'"), std::string::npos) << r.err;
  // This is the POSIX system text for ENOENT, so the expectation depends on the platform's
  // wording.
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
  // The table mixes stray positional arguments, unknown long and short options, and known options
  // with unacceptable values. Two rows pair the bad argument with a good --headless, once before
  // it and once after, so a valid neighbour must not rescue the command line.
  const std::vector<std::vector<std::string>> bad = {
      {"/path/to/scan"},        {"--data-dir", "x"},     {"-x"},
      {"--refine", "fast"},     {"--levels", "-2"},      {"--threads", "0"},
      {"--threads", "many"},    {"--headless", "stray"}, {"--frobnicate", "--headless"},
  };
  // The cases share one scene, which works because none of them may write to it. A case that did
  // run would leave out behind and make the later cases fail as well.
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
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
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
  // Floating-point sums depend on the order of addition, so equal text here and in the pose file
  // requires parallel sections whose results do not vary with the number of threads.
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(read_file(one.file("out/refined_poses.txt")), read_file(two.file("out/refined_poses.txt")));
  // Equal results could also come from an option that had no effect. The settings listing on
  // standard error shows that each run took its own thread count.
  EXPECT_TRUE(std::regex_search(a.err, std::regex(R"(velunor:   threads +1 +command line)"))) << a.err;
  EXPECT_TRUE(std::regex_search(b.err, std::regex(R"(velunor:   threads +2 +command line)"))) << b.err;
}

TEST(CommandLineRun, SettingsNameTheirSourcesAndAMissingFileIsNoticed) {
  ScratchDir dir;
  TinySceneOptions o;
  o.write_config = false;
  write_tiny_scene(dir, o);
  // Only the first five fields; the intrinsics stay built in.
  dir.write("data/init_velunor.txt", "./data/out.obj ./data/pose.txt ./out 1 3\n");
  const ProgramResult partial = run_program(build_path("velunor"), {"--headless"}, dir.path());
  // The file holds the three paths, then 1 and 3, which makes five of the nine fields.
  EXPECT_NE(partial.err.find("5 of 9 fields read"), std::string::npos) << partial.err;
  // The fifth field, 3, must be credited to the file while fx, which the file never reaches, keeps
  // its built-in value. Sources are thus tracked per field, not per file.
  EXPECT_TRUE(std::regex_search(partial.err, std::regex(R"(velunor:   iter_max_T +3 +configuration file\n)")))
      << partial.err;
  EXPECT_TRUE(std::regex_search(partial.err, std::regex(R"(velunor:   fx +586\.22371 +built in\n)")))
      << partial.err;
  // A short file is still a file that was found, so the notice for a missing one must not appear.
  EXPECT_EQ(partial.err.find("does not exist"), std::string::npos);

  std::filesystem::remove(dir.file("data/init_velunor.txt"));
  const ProgramResult missing = run_program(build_path("velunor"), {"--headless"}, dir.path());
  EXPECT_NE(missing.err.find("./data/init_velunor.txt does not exist"), std::string::npos)
      << missing.err;
  // The deleted file had set iter_max to 1, so a 3 here shows the built-in value in force.
  EXPECT_TRUE(std::regex_search(missing.err, std::regex(R"(velunor:   iter_max +3 +built in\n)")))
      << missing.err;

  // --quiet drops the listing but not the notice.
  const ProgramResult quiet = run_program(build_path("velunor"), {"--headless", "-q"}, dir.path());
  EXPECT_NE(quiet.err.find("does not exist"), std::string::npos) << quiet.err;
  EXPECT_EQ(quiet.err.find("velunor:   iter_max"), std::string::npos) << quiet.err;
  EXPECT_EQ(quiet.out, missing.out);
}

// A run that cannot go on says why before the settings listing, with the usual exit status.
// A usage error comes before any output; an input error leaves standard output as a run has
// always printed it: the poses as read, once read, then the mesh's failure text.
TEST(CommandLineRun, ChecksComeBeforeAnyOutput) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(const ScratchDir&)> spoil;  // what is wrong with the tiny scene
    // Usage errors expect 2, a mesh that cannot be read 255, and the other input errors 1.
    int status;
    bool poses;         // standard output starts with the poses as read
    std::string out;    // the rest of standard output
    std::string first;  // what the first line of standard error holds
  };
  const auto nothing = [](const ScratchDir&) {};
  const std::vector<Case> cases = {
      {"levels beyond the images", {"--refine", "robust", "--levels", "99"}, nothing, 2, false,
       "", "--levels 99: images of 64 x 48 pixels"},
      {"levels beyond the images, repeated", {"--levels", "2", "--refine=robust", "--levels=9"},
       nothing, 2, false, "", "--levels 9: images of 64 x 48"},
      {"empty folder",
       {},
       [](const ScratchDir& d) { std::filesystem::remove_all(d.file("data")); },
       255,
       false,
       "read mesh file:./data/out.obj failed!\n",
       "init_velunor.txt does not exist"},
      {"missing mesh",
       {},
       [](const ScratchDir& d) { std::filesystem::remove(d.file("data/out.obj")); },
       255,
       true,
       "read mesh file:./data/out.obj failed!\n",
       "./data/out.obj: no such file"},
      {"missing photograph",
       {},
       [](const ScratchDir& d) { std::filesystem::remove(d.file("data/color1.png")); },
       1,
       true,
       "",
       "./data/color1.png: cannot read image"},
      {"unusable intrinsics in the file",
       {},
       [](const ScratchDir& d) {
         // The sixth field is fx, so this sets it to -100 and leaves the other eight usable.
         d.write("data/init_velunor.txt",
                 "./data/out.obj ./data/pose.txt ./out 2 5 -100 100 80 60\n");
       },
       1,
       false,
       "",
       "./data/init_velunor.txt: "},
      {"pose file short of its views",
       {},
       [](const ScratchDir& d) {
         // Replaces the count on the first line with 3 and keeps everything from the first line
         // break on, so the file declares more views than it holds.
         const std::string poses = read_file(d.file("data/pose.txt"));
         d.write("data/pose.txt", "3" + poses.substr(poses.find('\n')));
       },
       1,
       true,
       "",
       "a pose file must hold every view it declares"},
  };
  // The poses as read: what a run that reads no photograph prints first.
  std::string printout;
  {
    // The expected text is captured from the program itself, so this scene must be written with
    // the same options as those in the loop below.
    ScratchDir dir;
    write_tiny_scene(dir, smallest_scene());
    printout = run_program(build_path("velunor"), {"--iterations", "0", "--out", ""}, dir.path()).out;
    // An empty capture would make the prefix comparison below pass for any output, so its
    // beginning is checked first.
    ASSERT_EQ(printout.rfind("pose[0]=:\n", 0), 0u) << printout;
  }
  for (const Case& c : cases) {
    // A fresh scene for each case, because spoiling deletes or rewrites files.
    ScratchDir dir;
    write_tiny_scene(dir, smallest_scene());
    c.spoil(dir);
    const ProgramResult r = run_program(build_path("velunor"), c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    // The case is recognised by its name, so renaming it in the table means renaming it here.
    // Otherwise the exact comparison applies and fails on the additional padded pose.
    if (c.name == "pose file short of its views")  // the poses it holds, then a padded one
      EXPECT_EQ(r.out.rfind(printout, 0), 0u) << c.name << "\n" << r.out;
    else
      EXPECT_EQ(r.out, (c.poses ? printout : "") + c.out) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err.find("settings ("), std::string::npos) << c.name << ":\n" << r.err;
    const std::vector<std::string> lines = split_lines(r.err);
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_NE(lines.front().find(c.first), std::string::npos) << c.name << ":\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << c.name;
  }
}

// Repeated options and options the mode does not use change nothing on standard output; the
// ignored ones are named on standard error before the settings.
TEST(CommandLineRun, LastOptionWinsAndIgnoredOptionsAreWarnedOf) {
  ScratchDir dir;
  write_tiny_scene(dir, smallest_scene());
  const ProgramResult plain = run_program(build_path("velunor"), {"--headless"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find("is ignored"), std::string::npos) << plain.err;
  struct Case {
    std::vector<std::string> args;
    std::string warning;  // empty: none
  };
  // In the cases without a warning, the last value given has to agree with what the plain run
  // uses: --iterations ends at 1 and --out at out. The last case shows that whether --levels is
  // ignored depends on the final --refine, not on the one in force when --levels was met.
  const std::vector<Case> cases = {
      {{"--threads", "1", "--threads", "2"}, ""},
      {{"--refine", "robust", "--refine", "classic"}, ""},
      {{"--iterations", "9", "--iterations=1", "--out", "elsewhere", "--out=out"}, ""},
      {{"--levels", "3"}, "warning: --levels is ignored: only --refine robust"},
      {{"--refine", "robust", "--levels", "2", "--refine", "classic"},
       "warning: --levels is ignored"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--headless");
    const ProgramResult r = run_program(build_path("velunor"), args, dir.path());
    ASSERT_EQ(r.status, 0) << c.args.front() << ": " << r.err;
    EXPECT_EQ(r.out, plain.out) << c.args.front();
    const std::size_t warned = r.err.find("is ignored");
    if (c.warning.empty()) {
      EXPECT_EQ(warned, std::string::npos) << r.err;
      continue;
    }
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    // Positions in the same text, so a smaller one means the warning was printed before the
    // listing.
    EXPECT_LT(warned, r.err.find("settings (")) << r.err;
  }
}

}  // namespace
}  // namespace velunor::test
