/*
 * Feeds short texts to the run configuration reader and compares the resulting RunConfig, the
 * reported problem and the number of fields read with expected values. Small builder functions
 * start from a default RunConfig and change only the fields a text should set, so untouched fields
 * are checked against the built-in defaults. Reading is positional: nine whitespace-separated
 * fields, stopping at the first one that does not parse. The table runs through string streams;
 * the later tests repeat the essentials through real files in a scratch folder.
 */
#include "io/run_config.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "helpers/test_helpers.h"

namespace velunor {
namespace {

struct ConfigCase {
  const char* name;
  std::string text;
  RunConfig expected;
  std::string problem = "";  // what the reader reports; empty for a short but sound file
};

RunConfig defaults() { return RunConfig{}; }

// These values match the tokens "a.obj b.txt c 5 7 500 501 320 240" in order. All nine differ from
// the defaults, so a field that was never stored shows up as a mismatch.
RunConfig all_nine() {
  RunConfig c;
  c.meshfile = "a.obj";
  c.posefile = "b.txt";
  c.out_dir = "c";
  c.iter_max = 5;
  c.iter_max_T = 7;
  c.intrinsic_params = {500, 501, 320, 240};
  return c;
}

RunConfig with_mesh(const std::string& mesh) {
  RunConfig c;
  c.meshfile = mesh;
  return c;
}

RunConfig first_three() {
  RunConfig c;
  c.meshfile = "a.obj";
  c.posefile = "b.txt";
  c.out_dir = "c";
  return c;
}

// The default out_dir is "./out", so an empty one proves that a quoted empty token was stored and
// not skipped.
RunConfig nowhere() {
  RunConfig c = first_three();
  c.out_dir = "";
  return c;
}

RunConfig iter_max_only(int iter_max) {
  RunConfig c = first_three();
  c.iter_max = iter_max;
  return c;
}

// Expected when field 8 fails: fx and fy are already stored, while cx and cy stay at their
// defaults, even though a valid 240 follows the bad token.
RunConfig partial_intrinsics() {
  RunConfig c = first_three();
  c.iter_max = -2;
  c.iter_max_T = 0;
  c.intrinsic_params.fx = 1.5e2;
  c.intrinsic_params.fy = -3.0;
  return c;
}

// EXPECT rather than ASSERT lets one run report all differing fields. A field added to RunConfig
// has to be added here too, or the tests built on this comparison will not notice it.
void expect_config_eq(const RunConfig& got, const RunConfig& want) {
  EXPECT_EQ(got.meshfile, want.meshfile);
  EXPECT_EQ(got.posefile, want.posefile);
  EXPECT_EQ(got.out_dir, want.out_dir);
  EXPECT_EQ(got.iter_max, want.iter_max);
  EXPECT_EQ(got.iter_max_T, want.iter_max_T);
  EXPECT_EQ(got.intrinsic_params.fx, want.intrinsic_params.fx);
  EXPECT_EQ(got.intrinsic_params.fy, want.intrinsic_params.fy);
  EXPECT_EQ(got.intrinsic_params.cx, want.intrinsic_params.cx);
  EXPECT_EQ(got.intrinsic_params.cy, want.intrinsic_params.cy);
}

// The other tests mostly take their defaults from RunConfig itself and would follow a changed
// default silently; the literals here pin the values.
TEST(RunConfig, DefaultsAreTheBuiltInValues) {
  const RunConfig c;
  EXPECT_EQ(c.meshfile, "./data/out.obj");
  EXPECT_EQ(c.posefile, "./data/pose.txt");
  EXPECT_EQ(c.out_dir, "./out");
  EXPECT_EQ(c.iter_max, 3);
  EXPECT_EQ(c.iter_max_T, 20);
  EXPECT_EQ(c.intrinsic_params.fx, 586.22371);
  EXPECT_EQ(c.intrinsic_params.fy, 586.72164);
  EXPECT_EQ(c.intrinsic_params.cx, 324.66791);
  EXPECT_EQ(c.intrinsic_params.cy, 236.66234);
}

TEST(RunConfig, TableOfFiles) {
  const std::vector<ConfigCase> cases = {
      {"empty", "", defaults()},
      {"whitespace only", " \t\n\n  \r\n", defaults()},
      {"mesh only", "mesh.obj", with_mesh("mesh.obj")},
      {"mesh only with line end", "mesh.obj\n", with_mesh("mesh.obj")},
      {"nine on one line", "a.obj b.txt c 5 7 500 501 320 240", all_nine()},
      {"nine on nine lines", "a.obj\nb.txt\nc\n5\n7\n500\n501\n320\n240\n", all_nine()},
      {"nine with tabs and blank lines", "\n\ta.obj  b.txt\n\nc\t5 7\n500 501\n320 240", all_nine()},
      {"trailing text ignored", "a.obj b.txt c 5 7 500 501 320 240 extra 99", all_nine()},
      {"fraction in iter_max", "a.obj b.txt c 3.5 7 500 501 320 240", iter_max_only(3),
       "field 5 (iter_max_T) \".5\" is not a 32-bit integer; it and the later fields keep their "
       "defaults"},
      {"word in iter_max", "a.obj b.txt c x 7 500 501 320 240", first_three(),
       "field 4 (iter_max) \"x\" is not a 32-bit integer"},
      {"iter_max above 32 bits", "a.obj b.txt c 2147483648 7 500 501 320 240", first_three(),
       "field 4 (iter_max) \"2147483648\" is not a 32-bit integer"},
      {"iter_max below 32 bits", "a.obj b.txt c -2147483649 7 500 501 320 240", first_three(),
       "field 4 (iter_max) \"-2147483649\" is not a 32-bit integer"},
      {"iter_max at 32-bit limit", "a.obj b.txt c 2147483647", iter_max_only(2147483647)},
      {"negative and zero counts, word in fy+1", "a.obj b.txt c -2 0 1.5e2 -3 cx 240",
       partial_intrinsics(), "field 8 (cx) \"cx\" is not a number"},
      {"overflowing intrinsic", "a.obj b.txt c -2 0 1.5e2 -3 1e999 240", partial_intrinsics(),
       "field 8 (cx) \"1e999\" is not a number"},
      {"quotes for no out_dir", "a.obj b.txt \"\"", nowhere()},
      {"single quotes for no out_dir", "a.obj b.txt ''", nowhere()},
      {"long garbage is cut short", "a.obj b.txt c " + std::string(100, '#'), first_three(),
       "field 4 (iter_max) \"" + std::string(40, '#') + "...\""},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    RunConfig got;
    // Starts non-empty so that a sound text must actively clear it; a reader that left the string
    // alone would fail the empty check below.
    std::string problem = "stale";
    read_run_config(in, got, &problem);
    expect_config_eq(got, c.expected);
    // The two cases need separate checks: rfind(x, 0) == 0 tests for a prefix, and an empty prefix
    // matches any message, so a sound row would accept an unexpected problem.
    if (c.problem.empty())
      EXPECT_EQ(problem, "");
    else
      EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
  }
}

// 42 and 9.0 differ from the defaults 20 and 236.66234, so the test tells keeping the caller's
// values apart from resetting them. Reading stops at "oops", field 5, after iter_max has taken 4.
TEST(RunConfig, FieldsAfterTheFailureKeepNonDefaultValuesAlreadyHeld) {
  RunConfig got;
  got.iter_max_T = 42;
  got.intrinsic_params.cy = 9.0;
  std::istringstream in("m.obj p.txt o 4 oops");
  read_run_config(in, got);
  EXPECT_EQ(got.meshfile, "m.obj");
  EXPECT_EQ(got.iter_max, 4);
  EXPECT_EQ(got.iter_max_T, 42);
  EXPECT_EQ(got.intrinsic_params.cy, 9.0);
  EXPECT_EQ(got.intrinsic_params.fx, 586.22371);
}

// Counting ends at the first failure, so the 7 after "x" adds nothing, and it stops at nine
// whatever text follows.
TEST(RunConfig, CountsTheFieldsThatCameFromTheText) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 0},
      {"   \n\t", 0},
      {"a.obj", 1},
      {"a.obj b.txt c", 3},
      {"a.obj b.txt c x 7", 3},
      {"a.obj b.txt c 3.5 7", 4},  // iter_max reads 3, iter_max_T meets ".5"
      {"a.obj b.txt c 5 7 500 501 320", 8},
      {"a.obj b.txt c 5 7 500 501 320 240", 9},
      {"a.obj b.txt c 5 7 500 501 320 240 extra", 9},
  };
  for (const auto& [text, count] : cases) {
    std::istringstream in(text);
    RunConfig got;
    EXPECT_EQ(read_run_config(in, got), count) << '"' << text << '"';
  }
  test::ScratchDir dir;
  RunConfig got;
  // No read can count -1 fields, so the 0 expected for the absent file shows that the count is
  // written on failure as well.
  int read = -1;
  EXPECT_TRUE(read_run_config_file(dir.write("init.txt", "m.obj p.txt o 4"), got, nullptr, &read));
  EXPECT_EQ(read, 4);
  read = -1;
  EXPECT_FALSE(read_run_config_file(dir.file("absent.txt"), got, nullptr, &read));
  EXPECT_EQ(read, 0);
}

TEST(RunConfig, FileReadsLikeTheStream) {
  test::ScratchDir dir;
  const std::string path = dir.write("init.txt", "a.obj b.txt c\n5 7\n500 501 320 240\n");
  RunConfig got;
  EXPECT_TRUE(read_run_config_file(path, got));
  expect_config_eq(got, all_nine());

  const std::string bad = dir.write("bad.txt", "a.obj b.txt c\n5 seven\n");
  std::string problem;
  // True although field 5 is bad: the return value reports whether the file could be read, and the
  // problem text, here prefixed with the path, reports what was wrong inside it.
  EXPECT_TRUE(read_run_config_file(bad, got, &problem));
  EXPECT_EQ(problem.rfind(bad + ": field 5 (iter_max_T) \"seven\"", 0), 0u) << problem;
}

TEST(RunConfig, MissingFileReturnsFalseAndKeepsDefaults) {
  test::ScratchDir dir;
  RunConfig got;
  EXPECT_FALSE(read_run_config_file(dir.file("absent.txt"), got));
  expect_config_eq(got, defaults());
}

}  // namespace
}  // namespace velunor
