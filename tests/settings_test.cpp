// The settings listing: values, their sources, the configuration file's notice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "app/settings.h"

namespace velunor {
namespace {

// Puts a program name in front because argv[0] is not an option. The pointers borrow from the
// strings in args, which outlive the call, and no null pointer ends the array, so argc is its only
// bound.
CommandLineParse parse_command_line_for_test(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"velunor"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// Returns a reference into the caller's vector, so the listing must be kept in a named variable
// while the result is used. If a name occurred twice, the first would be returned.
const Setting& find(const std::vector<Setting>& settings, const std::string& name) {
  for (const Setting& s : settings)
    if (s.name == name) return s;
  // A fatal assertion cannot be used in a function that returns a value, so this records the
  // failure and goes on. The static empty setting keeps the returned reference valid, and the
  // caller's own checks then run against it.
  ADD_FAILURE() << "no setting " << name;
  static const Setting none;
  return none;
}

TEST(Settings, FileFieldsReadComeFromTheFileTheRestAreBuiltIn) {
  // The order matters: entry k must be the field that counts as read once more than k fields have
  // been read. With read = 4, meshfile to iter_max come from the file and iter_max_T onwards are
  // built in.
  const char* names[] = {"meshfile", "posefile", "out_dir", "iter_max", "iter_max_T",
                         "fx",       "fy",       "cx",      "cy"};
  RunConfig config;
  // The upper bound is inclusive, so both ends are covered: no field read, and every field read.
  for (int read = 0; read <= kRunConfigFields; ++read) {
    ConfigFileState file{"./data/init_velunor.txt", true, true, read};
    const auto settings = run_settings(config, file, CommandLine(), 2, false);
    for (int k = 0; k < kRunConfigFields; ++k) {
      EXPECT_EQ(find(settings, names[k]).source, k < read ? kFromFile : kBuiltIn)
          << names[k] << " with " << read << " fields read";
    }
  }
}

TEST(Settings, ValuesAreThoseInForce) {
  RunConfig config;
  config.meshfile = "scan/bunny.ply";
  config.iter_max = 7;
  // 0.1 + 0.2 is not the double nearest 0.3, so text rounded to a few digits would read back as
  // another number; 1e-300 would become zero in fixed notation with few decimals.
  config.intrinsic_params = {525.0, 0.1 + 0.2, 319.5, 1e-300};
  const auto settings = run_settings(config, {"x", true, true, 9}, CommandLine(), 2, false);
  EXPECT_EQ(find(settings, "meshfile").value, "scan/bunny.ply");
  EXPECT_EQ(find(settings, "iter_max").value, "7");
  EXPECT_EQ(find(settings, "fx").value, "525");
  EXPECT_EQ(find(settings, "cx").value, "319.5");
  // Exact: reads back to the very double in use.
  EXPECT_EQ(std::strtod(find(settings, "fy").value.c_str(), nullptr), 0.1 + 0.2);
  EXPECT_EQ(std::strtod(find(settings, "cy").value.c_str(), nullptr), 1e-300);
}

TEST(Settings, CommandLineSettingsNameTheirSource) {
  struct Case {
    CommandLine line;
    bool no_display;
    std::string name, value, source;
  };
  CommandLine robust;
  robust.refine = RefineMode::robust;
  robust.given = {"--refine"};
  // Given on the command line, even with the value a plain run has.
  CommandLine no_exposure;
  no_exposure.given = {"--exposure"};
  CommandLine threads;
  // Asks for 3 while run_settings is told 5 below. The listing must show 5, the count passed in,
  // yet still name the command line as its source.
  threads.threads = 3;
  CommandLine headless;
  // Paired below with no_display set as well: the explicit request takes precedence over the
  // missing display as the source.
  headless.headless = true;
  CommandLine levels;
  levels.levels = 4;
  levels.exposure = true;
  levels.given = {"--levels", "--exposure"};
  const std::vector<Case> cases = {
      {CommandLine(), false, "refine", "classic", kBuiltIn},
      {robust, false, "refine", "robust", kFromCommandLine},
      {CommandLine(), false, "threads", "5", "built in (OpenMP)"},
      {threads, false, "threads", "5", kFromCommandLine},
      {CommandLine(), false, "headless", "no", kBuiltIn},
      {CommandLine(), true, "headless", "yes", "no display"},
      {headless, true, "headless", "yes", kFromCommandLine},
      {CommandLine(), false, "levels", "default", kBuiltIn},
      {levels, false, "levels", "4", kFromCommandLine},
      {levels, false, "exposure", "yes", kFromCommandLine},
      {no_exposure, false, "exposure", "no", kFromCommandLine},
      {no_exposure, false, "levels", "default", kBuiltIn},
  };
  for (const Case& c : cases) {
    // Zero fields read keeps the file out of the sources. The 5 is the thread count that the two
    // threads cases expect.
    const auto settings = run_settings(RunConfig(), {"x", true, true, 0}, c.line, 5, c.no_display);
    const Setting& s = find(settings, c.name);
    EXPECT_EQ(s.value, c.value) << c.name;
    EXPECT_EQ(s.source, c.source) << c.name << " = " << c.value;
  }
}

TEST(Settings, OptionsOverrideTheFileFieldsAndSaySo) {
  // The empty value for --out is deliberate: it must count as given, so out_dir is listed as
  // coming from the command line although its value is empty.
  const CommandLineParse p = parse_command_line_for_test(
      {"--mesh", "m.ply", "--out", "", "--pose-iterations", "4", "--intrinsics", "1,2,3,4"});
  ASSERT_TRUE(p.run) << p.err;
  RunConfig config;
  config.meshfile = "file.obj";
  config.iter_max = 9;
  // Must run before run_settings, which takes the values from config; the parsed line is passed
  // there too, so that the sources can be told apart.
  override_config(p.line, config);
  EXPECT_EQ(config.meshfile, "m.ply");
  EXPECT_EQ(config.out_dir, "");
  EXPECT_EQ(config.iter_max, 9);  // not given: the file's
  EXPECT_EQ(config.iter_max_T, 4);
  EXPECT_EQ(config.intrinsic_params.cy, 4);
  // The file read all nine fields; those the command line gave are its.
  const auto settings = run_settings(config, {"x", true, true, 9}, p.line, 1, false);
  // The single --intrinsics option accounts for four of these names, fx to cy.
  for (const char* name : {"meshfile", "out_dir", "iter_max_T", "fx", "fy", "cx", "cy"})
    EXPECT_EQ(find(settings, name).source, kFromCommandLine) << name;
  for (const char* name : {"posefile", "iter_max"})
    EXPECT_EQ(find(settings, name).source, kFromFile) << name;
  EXPECT_EQ(find(settings, "iter_max").value, "9");

  // A COLMAP run lists its model and photographs instead of the pose file and intrinsics.
  const CommandLineParse colmap = parse_command_line_for_test({"--colmap", "sparse/0"});
  // All nine file fields count as read, yet images is still built in: it is not one of those nine,
  // and the command line did not give it.
  const auto listed = run_settings(RunConfig(), {"x", true, true, 9}, colmap.line, 1, false);
  for (const Setting& s : listed)
    EXPECT_TRUE(s.name != "posefile" && s.name != "fx" && s.name != "cy") << s.name;
  EXPECT_EQ(find(listed, "colmap").value, "sparse/0");
  EXPECT_EQ(find(listed, "images").source, kBuiltIn);
}

TEST(Settings, TextHasOneLinePerSettingAndTheFileNotice) {
  // The two flags separate a file that is absent from one that is there but cannot be read; each
  // gets its own notice, and a readable file gets none.
  const ConfigFileState missing{"./data/init_velunor.txt", false, false, 0};
  const ConfigFileState unreadable{"./data/init_velunor.txt", true, false, 0};
  const ConfigFileState present{"./data/init_velunor.txt", true, true, 4};
  EXPECT_NE(config_file_notice(missing).find("./data/init_velunor.txt does not exist"),
            std::string::npos);
  EXPECT_NE(config_file_notice(unreadable).find("cannot be read"), std::string::npos);
  EXPECT_EQ(config_file_notice(present), "");

  const auto settings = run_settings(RunConfig(), present, CommandLine(), 1, false);
  const std::string text = settings_text(settings, present);
  EXPECT_NE(text.find("4 of 9 fields read"), std::string::npos) << text;
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // One newline for each setting plus one for the line that precedes them.
  EXPECT_EQ(lines, settings.size() + 1);
  for (const Setting& s : settings) {
    // The leading newline and indent and the trailing space pin the match to the whole name in the
    // first column: iter_max cannot match the iter_max_T line, nor a value that contains the name.
    const size_t newline = text.find("\n  " + s.name + " ");
    ASSERT_NE(newline, std::string::npos) << s.name;
    const size_t at = newline + 1;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find(s.value), std::string::npos) << line;
    // The source is the last column, so the line must end in exactly that text, with no padding
    // after it.
    EXPECT_EQ(line.substr(line.size() - s.source.size()), s.source) << line;
  }
}

// The report keeps each value typed: the listing's text and the typed value say the same.
TEST(Settings, TypedValuesAgreeWithTheListedText) {
  RunConfig config;
  config.iter_max = 7;
  config.intrinsic_params = {525.0, 0.1 + 0.2, 319.5, 1e-300};
  CommandLine line;
  line.exposure = true;
  line.given = {"--exposure"};
  CommandLine levels;
  levels.levels = 3;
  struct Case {
    // Held by reference, so line and levels must outlive the table of cases.
    const CommandLine& line;
    std::string name;
    SettingValue typed;
  };
  const std::vector<Case> cases = {
      {line, "meshfile", std::string(config.meshfile)},
      {line, "iter_max", 7LL},
      {line, "iter_max_T", static_cast<long long>(config.iter_max_T)},
      {line, "fx", 525.0},
      {line, "fy", 0.1 + 0.2},
      {line, "cy", 1e-300},
      {line, "threads", 4LL},
      {line, "exposure", true},
      {levels, "exposure", false},
      {line, "headless", false},
      {line, "refine", std::string("classic")},
      {line, "levels", nullptr},  // the default, worked out from the images
      {levels, "levels", 3LL},
  };
  for (const Case& c : cases) {
    const auto settings = run_settings(config, {"x", true, true, 9}, c.line, 4, false);
    const Setting& s = find(settings, c.name);
    // Variants are equal only if they hold the same alternative, so this checks type as well as
    // value: 7LL would not equal 7.0. That is why the expected values are spelt with exact types.
    EXPECT_EQ(s.typed, c.typed) << c.name << " listed as " << s.value;
    // get_if gives null for any other alternative, so at most one of these three blocks runs for a
    // case; strings and the null levels value rest on the comparison above.
    if (const double* x = std::get_if<double>(&s.typed)) {
      EXPECT_EQ(std::strtod(s.value.c_str(), nullptr), *x) << c.name;
    }
    if (const long long* n = std::get_if<long long>(&s.typed)) {
      EXPECT_EQ(s.value, std::to_string(*n)) << c.name;
    }
    if (const bool* b = std::get_if<bool>(&s.typed)) {
      EXPECT_EQ(s.value, *b ? "yes" : "no") << c.name;
    }
  }
}

TEST(Settings, ExactNumbersAreShortAndReadBack) {
  for (double x : {0.0, -2.5, 586.22371, 1.0 / 3.0, 1e300, std::numeric_limits<double>::min()}) {
    const std::string text = exact_number(x);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), x) << text;
    // A sign, 17 significant digits, a point and an exponent such as e-308 come to 1 + 17 + 1 + 5
    // = 24 characters, enough to tell any finite double from its neighbours.
    EXPECT_LE(text.size(), 24u) << text;
  }
  // Reading back is not enough here: the text must stop at the digits as written, without trailing
  // zeros or rounding digits.
  EXPECT_EQ(exact_number(586.22371), "586.22371");
}

}  // namespace
}  // namespace velunor
