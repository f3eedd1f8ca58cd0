// The warnings of a run said again at its end, after the summary, so that the printout does
// not scroll them away: the count and every warning as first written.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "helpers/tiny_scene.h"

namespace velunor::test {
namespace {

struct RecapCase {
  const char* name;
  std::function<void(const ScratchDir&)> spoil;  // makes the run warn
  std::vector<std::string> args;
  const char* warning;  // a piece of the warning that must be repeated; none: no recap
};

// Named in test listings by its name rather than its bytes.
void PrintTo(const RecapCase& c, std::ostream* out) { *out << c.name; }

class WarningRecap : public testing::TestWithParam<RecapCase> {};

TEST_P(WarningRecap, RepeatsEveryWarningLastOnStandardError) {
  const RecapCase& c = GetParam();
  ScratchDir dir;
  write_tiny_scene(dir);
  c.spoil(dir);
  std::vector<std::string> args = {"--headless"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ProgramResult r = run_program(build_path("velunor"), args, dir.path());
  const std::vector<std::string> lines = split_lines(r.err);
  const std::regex heading(R"(velunor: (\d+) warnings?:)");
  std::size_t at = 0;
  while (at < lines.size() && !std::regex_match(lines[at], heading)) ++at;
  if (c.warning == nullptr) {
    EXPECT_EQ(at, lines.size()) << r.err;
    EXPECT_EQ(r.err.find("velunor: warning: "), std::string::npos) << r.err;
    return;
  }
  ASSERT_LT(at, lines.size()) << "no recap:\n" << r.err;
  // The warnings as the run gave them, the early ones included.
  std::vector<std::string> given;
  for (std::size_t k = 0; k < at; ++k)
    if (lines[k].rfind("velunor: warning: ", 0) == 0) given.push_back(lines[k]);
  std::smatch m;
  std::regex_match(lines[at], m, heading);
  EXPECT_EQ(std::stoul(m[1]), given.size()) << r.err;
  EXPECT_EQ(lines[at], given.size() == 1 ? "velunor: 1 warning:"
                                         : "velunor: " + std::to_string(given.size()) + " warnings:");
  // Then each of them again, in order, and nothing after.
  const std::vector<std::string> repeated(lines.begin() + static_cast<long>(at) + 1, lines.end());
  EXPECT_EQ(repeated, given) << r.err;
  bool found = false;
  for (const std::string& line : repeated) found = found || line.find(c.warning) != std::string::npos;
  EXPECT_TRUE(found) << c.warning << "\n" << r.err;
  // After the summary and the written files, or the error that ended the run.
  if (r.status == 0)
    EXPECT_LT(r.err.find("velunor: wrote ./out/report.json"), r.err.find(lines[at])) << r.err;
  else
    EXPECT_EQ(lines[at - 1].rfind("velunor: error: ", 0), 0u) << r.err;
}

// The tiny scene's configuration with a focal length mistyped: fx reads as 1, reading stops
// at fy and the rest of the intrinsics fall back to the defaults. No view then sees the mesh,
// and the warning that says why was given long before the run ended.
void mistype_focal_length(const ScratchDir& dir) {
  dir.write("data/init_velunor.txt", "./data/out.obj ./data/pose.txt ./out 2 5 1o44 144 80 60\n");
}

// The pose file declares one view fewer than it holds.
void undercount_views(const ScratchDir& dir) {
  std::string poses = read_file(dir.file("data/pose.txt"));
  poses.replace(0, poses.find('\n'), "1");
  dir.write("data/pose.txt", poses);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WarningRecap,
    testing::Values(
        RecapCase{"ConfigurationTypo", mistype_focal_length, {}, "field 7 (fy) \"o44\""},
        RecapCase{"ConfigurationTypoQuiet", mistype_focal_length, {"--quiet"}, "field 7 (fy)"},
        RecapCase{"ViewsNotCounted", undercount_views, {}, "the last 1 are not read"},
        RecapCase{"NoWarning", [](const ScratchDir&) {}, {}, nullptr}),
    [](const testing::TestParamInfo<RecapCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velunor::test
