// Command-line handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace velunor {
namespace {

TEST(CommandLine, RecognisesOptionsAndCollectsTheRest) {
  struct Case {
    std::vector<std::string> args;
    bool headless, help;
    size_t ignored;
  };
  const std::vector<Case> cases = {
      {{}, false, false, 0},
      {{"--headless"}, true, false, 0},
      {{"--help"}, false, true, 0},
      {{"-h"}, false, true, 0},
      {{"foo", "--headless", "--bar"}, true, false, 2},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("velunor")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    const CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.headless, c.headless);
    EXPECT_EQ(line.help, c.help);
    EXPECT_EQ(line.ignored.size(), c.ignored);
  }
  EXPECT_NE(help_text().find("./data/init_velunor.txt"), std::string::npos);
}

}  // namespace
}  // namespace velunor
