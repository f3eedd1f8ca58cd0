// Parsing the command line: options, values, help, version and usage errors.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/ignored_options.h"
#include "io/run_config.h"

namespace velunor {
namespace {

// Feeds argument lists to parse_command_line and checks what comes back: a run with its options
// filled in, a usage error, help or version text, or options a run would ignore. Each test goes
// through this helper, which puts the program name in front, so the tests list only the words
// after it. Most tests are tables in which a row pairs arguments with expected results and a loop
// parses each row afresh. Where a table expects a run, the run flag is asserted before the parsed
// members are compared.
CommandLineParse parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"velunor"};
  // The loop variable must stay a reference: c_str() points into the strings of args, and a copy
  // would be gone after each pass, leaving dangling pointers in argv.
  for (const std::string& a : args) argv.push_back(a.c_str());
  // The count includes the program name, so {"-C"} gives 2. Unlike the argv of main, this array
  // has no closing null pointer, so the parser has to stop by the count.
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, OptionsReachTheirMembers) {
  // A row states every member, not just the one its option sets, so an option that also disturbs
  // another member fails the test. The row without arguments fixes the defaults: flags off, both
  // numbers 0, classic refinement and no directories.
  struct Case {
    std::vector<std::string> args;
    bool headless, quiet, exposure;
    int threads, levels;
    RefineMode refine;
    std::vector<std::string> directories;
  };
  const RefineMode classic = RefineMode::classic, robust = RefineMode::robust,
                   none = RefineMode::none;
  // Directories add up instead of replacing each other: "-C a", "--directory=b/c" and "-Cd" are
  // three spellings of one option and yield a, b/c, d in that order. A "--" with nothing after it
  // is accepted.
  const std::vector<Case> cases = {
      {{}, false, false, false, 0, 0, classic, {}},
      {{"--headless"}, true, false, false, 0, 0, classic, {}},
      {{"--quiet"}, false, true, false, 0, 0, classic, {}},
      {{"-q", "--threads", "3"}, false, true, false, 3, 0, classic, {}},
      {{"--threads=2"}, false, false, false, 2, 0, classic, {}},
      {{"--refine", "robust", "--exposure", "--levels", "4"}, false, false, true, 0, 4, robust, {}},
      {{"--refine=classic", "--levels=0"}, false, false, false, 0, 0, classic, {}},
      {{"--refine", "none", "--exposure"}, false, false, true, 0, 0, none, {}},
      {{"-C", "a", "--directory=b/c", "-Cd"}, false, false, false, 0, 0, classic, {"a", "b/c", "d"}},
      {{"--headless", "--"}, true, false, false, 0, 0, classic, {}},
  };
  for (const Case& c : cases) {
    const CommandLineParse p = parse(c.args);
    // The first argument labels the row in failure messages. The row without arguments needs its
    // own label, because front() on an empty vector is undefined.
    const std::string context = c.args.empty() ? "(none)" : c.args.front();
    // ASSERT leaves the whole test at the first row that does not parse, since its members would
    // mean nothing; the EXPECT checks below let the remaining rows go on.
    ASSERT_TRUE(p.run) << context << ": " << p.err;
    EXPECT_EQ(p.exit_status, 0) << context;
    EXPECT_TRUE(p.out.empty() && p.err.empty()) << context;
    EXPECT_EQ(p.line.headless, c.headless) << context;
    EXPECT_EQ(p.line.quiet, c.quiet) << context;
    EXPECT_EQ(p.line.exposure, c.exposure) << context;
    EXPECT_EQ(p.line.threads, c.threads) << context;
    EXPECT_EQ(p.line.levels, c.levels) << context;
    EXPECT_EQ(p.line.refine, c.refine) << context;
    EXPECT_EQ(p.line.directories, c.directories) << context;
  }
}

TEST(CommandLine, UsageErrorsNameTheProblemAndExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string quoted;  // what the message must mention
  };
  // Rejected values are expected in quotes and option names without them. Matching is exact:
  // 'Robust' fails on its capital and '2x' on its trailing letter. A lone "-C" is reported under
  // its long name, and --version does not hide a bad option after it. The last four rows are about
  // combinations: --colmap excludes --poses and --intrinsics, while --images and
  // --write-undistorted need it.
  const std::vector<Case> cases = {
      {{"/path/to/scan"}, "/path/to/scan"},
      {{"--data-dir", "x"}, "--data-dir"},
      {{"--headles"}, "--headles"},
      {{"--refine", "fast"}, "'fast'"},
      {{"--refine"}, "--refine"},
      {{"--refine", "Robust"}, "'Robust'"},
      {{"--levels", "-1"}, "'-1'"},
      {{"--levels", "two"}, "'two'"},
      {{"--threads", "0"}, "'0'"},
      {{"--threads", "2x"}, "'2x'"},
      {{"--threads"}, "--threads"},
      {{"-C"}, "--directory"},
      {{"--headless", "--", "extra"}, "extra"},
      {{"-x"}, "-x"},
      {{"--refine="}, "--refine"},
      {{"--threads", "70000"}, "'70000' is more than 1024"},
      {{"--version", "--bogus"}, "--bogus"},
      {{"--iterations", "-1"}, "'-1'"},
      {{"--pose-iterations", "x"}, "'x'"},
      {{"--intrinsics", "500,500,320"}, "'500,500,320' is not four numbers"},
      {{"--intrinsics", "500;500;320;240"}, "is not four numbers"},
      {{"--intrinsics", "500,500,320,240,"}, "is not four numbers"},
      {{"--intrinsics", "0,500,320,240"}, "fx = 0 is not positive"},
      {{"--intrinsics", "500,nan,320,240"}, "fy = nan"},
      {{"--colmap", "m", "--poses", "p.txt"}, "--poses and --colmap"},
      {{"--intrinsics=1,1,1,1", "--colmap", "m"}, "--intrinsics and --colmap"},
      {{"--images", "photos"}, "--colmap"},
      {{"--write-undistorted"}, "--colmap"},
  };
  for (const Case& c : cases) {
    const CommandLineParse p = parse(c.args);
    // front() needs at least one argument, so a row added to this table must not have an empty
    // list.
    const std::string context = c.args.front();
    EXPECT_FALSE(p.run) << context;
    // The status is compared with the constant, so its numeric value is not checked here.
    EXPECT_EQ(p.exit_status, kUsageStatus) << context;
    EXPECT_TRUE(p.out.empty()) << context;
    // Only a fragment is searched for, which leaves the wording around it free to change; the full
    // message is printed if the fragment is absent.
    EXPECT_NE(p.err.find(c.quoted), std::string::npos) << context << ": " << p.err;
    EXPECT_NE(p.err.find("Usage: velunor"), std::string::npos) << context;
    EXPECT_NE(p.err.find("--help"), std::string::npos) << context;
  }
}

TEST(CommandLine, HelpListsEveryOptionAndVersionNamesTheProgram) {
  for (const char* flag : {"--help", "-h"}) {
    // Help ends without a run yet counts as success: status 0, with its text in out and nothing in
    // err.
    const CommandLineParse help = parse({flag});
    EXPECT_FALSE(help.run);
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_TRUE(help.err.empty());
    // This list is kept by hand, so a new option is checked against the help text only once it is
    // added here.
    for (const char* option : {"--directory", "-C", "--headless", "--threads", "--quiet",
                               "--version", "--refine", "classic|robust", "--exposure",
                               "--levels", "./data/init_velunor.txt", "report.json", "colmap/", "--mesh",
                               "--poses", "--out", "--iterations", "--pose-iterations",
                               "--intrinsics", "--colmap", "--images", "--write-undistorted"})
      EXPECT_NE(help.out.find(option), std::string::npos) << flag << " lacks " << option;
  }
  // Help wins over what follows it, as users expect of --help anywhere on the line.
  EXPECT_EQ(parse({"--threads", "2", "--help"}).exit_status, 0);

  const CommandLineParse version = parse({"--version"});
  EXPECT_FALSE(version.run);
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, std::string("velunor ") + program_version() + "\n");
  // The comparison above builds its expected text from program_version() itself and would also
  // pass with an empty version, so that case is ruled out separately.
  EXPECT_FALSE(std::string(program_version()).empty());
}

TEST(CommandLine, TheLastOfARepeatedOptionWinsAndGivenOptionsAreKnown) {
  const CommandLineParse p = parse({"--threads", "2", "--threads=3", "--exposure=0", "--refine",
                                    "robust", "--refine", "classic"});
  ASSERT_TRUE(p.run) << p.err;
  // Both spellings set the same member, so "--threads=3" replaces the earlier 2.
  EXPECT_EQ(p.line.threads, 3);
  EXPECT_EQ(p.line.refine, RefineMode::classic);
  EXPECT_FALSE(p.line.exposure);
  // gave() tells whether an option was on the line, not what it was set to: "--exposure=0" leaves
  // exposure false and still counts as given, whereas --levels, which is absent, does not.
  EXPECT_TRUE(p.line.gave("--exposure"));
  EXPECT_TRUE(p.line.gave("--refine"));
  EXPECT_FALSE(p.line.gave("--levels"));
}

// Every option that takes a value, given twice in either spelling: the second value is the
// one the run gets, and a flag given twice is no error.
TEST(CommandLine, EveryRepeatedOptionTakesItsLastValue) {
  struct Case {
    std::vector<std::string> args;
    std::string option;
    // Turning each member into text lets numbers, modes, optionals and flags share one table.
    std::function<std::string(const CommandLine&)> value;  // the value parsing kept, as text
    std::string last;
  };
  // The fallback text keeps a missing value apart from an empty one: the --out row expects "",
  // which an unset optional would not produce.
  const auto text = [](const std::optional<std::string>& s) { return s.value_or("(none)"); };
  const auto number = [](const std::optional<int>& n) {
    return n ? std::to_string(*n) : std::string("(none)");
  };
  // Some readers below capture text and number by reference, so those two helpers must stay
  // declared before this table and live as long as it does.
  const std::vector<Case> cases = {
      {{"--threads", "2", "--threads=3"}, "--threads",
       [](const CommandLine& l) { return std::to_string(l.threads); }, "3"},
      {{"--levels=4", "--levels", "2"}, "--levels",
       [](const CommandLine& l) { return std::to_string(l.levels); }, "2"},
      {{"--refine", "robust", "--refine=classic"}, "--refine",
       [](const CommandLine& l) { return std::string(refine_mode_name(l.refine)); }, "classic"},
      {{"--refine", "classic", "--refine", "robust"}, "--refine",
       [](const CommandLine& l) { return std::string(refine_mode_name(l.refine)); }, "robust"},
      {{"--refine", "none", "--refine", "classic"}, "--refine",
       [](const CommandLine& l) { return std::string(refine_mode_name(l.refine)); }, "classic"},
      {{"--mesh", "a.obj", "--mesh=b.ply"}, "--mesh",
       [&](const CommandLine& l) { return text(l.mesh); }, "b.ply"},
      {{"--poses=a.txt", "--poses", "b.txt"}, "--poses",
       [&](const CommandLine& l) { return text(l.poses); }, "b.txt"},
      {{"--out", "x", "--out", ""}, "--out", [&](const CommandLine& l) { return text(l.out); },
       ""},
      {{"--iterations", "7", "--iterations", "0"}, "--iterations",
       [&](const CommandLine& l) { return number(l.iterations); }, "0"},
      {{"--pose-iterations=9", "--pose-iterations=1"}, "--pose-iterations",
       [&](const CommandLine& l) { return number(l.pose_iterations); }, "1"},
      {{"--intrinsics", "1,2,3,4", "--intrinsics", "5,6,7,8"}, "--intrinsics",
       [](const CommandLine& l) {
         // The first and last numbers stand for all four: "5,6,7,8" must give "5,8", and a mix
         // with the earlier "1,2,3,4" at either end would show. The casts avoid the decimals
         // to_string prints for a double.
         return l.intrinsics ? std::to_string(static_cast<int>(l.intrinsics->fx)) + "," +
                                   std::to_string(static_cast<int>(l.intrinsics->cy))
                             : std::string("(none)");
       },
       "5,8"},
      {{"--colmap", "a", "--colmap", "b", "--images", "i", "--images=j"}, "--images",
       [](const CommandLine& l) { return l.colmap + "+" + l.images; }, "b+j"},
      {{"--headless", "--headless", "-q", "--quiet", "--exposure", "--exposure"}, "flags",
       [](const CommandLine& l) {
         // Each bool is promoted to int before printing, so three set flags read "111". The row
         // also gives quiet once as -q and once as --quiet.
         return std::to_string(l.headless) + std::to_string(l.quiet) + std::to_string(l.exposure);
       },
       "111"},
  };
  for (const Case& c : cases) {
    const CommandLineParse p = parse(c.args);
    ASSERT_TRUE(p.run) << c.option << ": " << p.err;
    EXPECT_TRUE(p.err.empty()) << c.option;
    EXPECT_EQ(c.value(p.line), c.last) << c.option;
  }
}

// Options that a run would not use are named; options that it uses are not.
TEST(CommandLine, IgnoredOptionsAreNamedWithTheReason) {
  // Whether an option is ignored depends on the configuration as well as the command line, so a
  // row carries both. The same --write-undistorted is named with an empty out_dir and not with
  // "./out".
  struct Case {
    std::vector<std::string> args;
    int iter_max;
    std::string out_dir;
    std::vector<std::string> named;  // the options the warnings name, in order
  };
  const std::vector<Case> cases = {
      {{}, 3, "./out", {}},
      {{"--levels", "3"}, 3, "./out", {"--levels"}},
      {{"--refine", "classic", "--levels", "3"}, 3, "./out", {"--levels"}},
      {{"--refine", "robust", "--levels", "3"}, 3, "./out", {}},
      // The classic refinement fits exposure gains too: not ignored.
      {{"--exposure"}, 3, "./out", {}},
      {{"--refine", "robust", "--exposure", "--levels", "2", "--pose-iterations", "4"},
       0,
       "./out",
       {"--refine", "--exposure", "--levels", "--pose-iterations"}},
      {{"--colmap", "m", "--write-undistorted"}, 3, "", {"--write-undistorted"}},
      {{"--colmap", "m", "--write-undistorted"}, 3, "./out", {}},
      // The texture is built only for out_dir; --texture-size alone asks for it too.
      {{"--texture"}, 3, "", {"--texture"}},
      {{"--texture-size", "512"}, 3, "", {"--texture-size"}},
      {{"--texture", "--texture-size=1024"}, 0, "", {"--texture", "--texture-size"}},
      {{"--texture", "--texture-size", "512"}, 3, "./out", {}},
      // Without a refinement one pass colours the mesh, whatever the iteration counts say.
      {{"--refine", "none"}, 0, "./out", {}},
      {{"--refine", "none", "--exposure"}, 0, "./out", {}},
      {{"--refine", "none", "--iterations", "4", "--pose-iterations", "2", "--levels", "3"},
       3,
       "./out",
       {"--iterations", "--pose-iterations", "--levels"}},
  };
  for (const Case& c : cases) {
    const CommandLineParse p = parse(c.args);
    ASSERT_TRUE(p.run) << p.err;
    RunConfig config;
    // The configuration is filled from the row alone; parsing does not touch it. The row with
    // "--iterations 4" therefore still runs with iter_max 3.
    config.iter_max = c.iter_max;
    config.out_dir = c.out_dir;
    const std::vector<std::string> lines = ignored_options(p.line, config);
    std::vector<std::string> named;
    for (const std::string& line : lines) {
      // A warning starts with the option's name, so the text before the first space is that name.
      // A line without a space would be taken whole and then fail the comparison.
      named.push_back(line.substr(0, line.find(' ')));
      EXPECT_NE(line.find("ignored: "), std::string::npos) << line;
    }
    // Comparing whole vectors checks names, number and order at once; an empty expected list
    // demands that there be no warning.
    EXPECT_EQ(named, c.named) << (c.args.empty() ? "(none)" : c.args.front());
  }
}

TEST(CommandLine, ConfigurationFieldsAndTheColmapWayIn) {
  const CommandLineParse p =
      parse({"--mesh", "scan.ply", "--poses=p.txt", "--out", "", "--iterations", "0",
             "--pose-iterations=7", "--intrinsics", "500.5,501,-3.25,2e2"});
  ASSERT_TRUE(p.run) << p.err;
  EXPECT_EQ(p.line.mesh.value_or("?"), "scan.ply");
  EXPECT_EQ(p.line.poses.value_or("?"), "p.txt");
  EXPECT_EQ(p.line.out.value_or("?"), "");  // no outputs
  // An explicit 0 must survive as a value. The fallback -1 differs from it, so an option that was
  // lost in parsing cannot pass as 0.
  EXPECT_EQ(p.line.iterations.value_or(-1), 0);
  EXPECT_EQ(p.line.pose_iterations.value_or(-1), 7);
  // The lines below dereference the optional, which is undefined when it is empty, so the test has
  // to stop here in that case.
  ASSERT_TRUE(p.line.intrinsics.has_value());
  // Exact comparison works because 500.5, 501, -3.25 and 200 have exact binary forms. The input
  // also shows that exponents are read, 2e2 being 200, and that cx may be negative although fx may
  // not be 0.
  EXPECT_EQ(p.line.intrinsics->fx, 500.5);
  EXPECT_EQ(p.line.intrinsics->fy, 501);
  EXPECT_EQ(p.line.intrinsics->cx, -3.25);
  EXPECT_EQ(p.line.intrinsics->cy, 200);
  EXPECT_TRUE(p.line.colmap.empty());

  const CommandLineParse none = parse({});
  // These tests ask whether a value is present, not what it is, so even an iteration count of 0
  // would count. Leaving the optionals empty lets a caller tell "not given" from any given value.
  EXPECT_FALSE(none.line.mesh || none.line.poses || none.line.out || none.line.iterations ||
               none.line.pose_iterations || none.line.intrinsics);

  // Both --images and --write-undistorted are usage errors alone; here --colmap makes them valid.
  const CommandLineParse colmap =
      parse({"--colmap", "proj/sparse/0", "--images=photos", "--write-undistorted"});
  ASSERT_TRUE(colmap.run) << colmap.err;
  EXPECT_EQ(colmap.line.colmap, "proj/sparse/0");
  EXPECT_EQ(colmap.line.images, "photos");
  EXPECT_TRUE(colmap.line.write_undistorted);
}

TEST(CommandLine, ReportFileIsListedAndTheLastGivenWins) {
  const CommandLineParse help = parse({"--help"});
  EXPECT_NE(help.out.find("--report FILE"), std::string::npos) << help.out;
  struct Case {
    std::vector<std::string> args;
    std::string report;
  };
  // Without the option the report path is an empty string. A name with a space stays whole because
  // it arrives as a single argument.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"--report", "r.json"}, "r.json"},
      {{"--report=a.json", "--report", "../b.json"}, "../b.json"},
      {{"--report", "run report.json", "--headless"}, "run report.json"},
  };
  for (const Case& c : cases) {
    const CommandLineParse p = parse(c.args);
    ASSERT_TRUE(p.run) << p.err;
    EXPECT_EQ(p.line.report, c.report);
  }
  // FILE is required.
  EXPECT_EQ(parse({"--report"}).exit_status, kUsageStatus);
}

TEST(CommandLine, RefineModeNamesRoundTrip) {
  // Ties the printed names to the accepted ones: renaming a mode on one side only fails here. A
  // mode added to the enum needs adding to this list too.
  for (RefineMode mode : {RefineMode::classic, RefineMode::robust, RefineMode::none}) {
    const CommandLineParse p = parse({"--refine", refine_mode_name(mode)});
    ASSERT_TRUE(p.run) << p.err;
    EXPECT_EQ(p.line.refine, mode);
  }
}

}  // namespace
}  // namespace velunor
