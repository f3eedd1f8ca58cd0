// Progress as a user sees it: one live line in a real terminal (tmux), plain lines through a
// pipe, nothing with --quiet.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "helpers/tiny_scene.h"

namespace velunor::test {
namespace {

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// A tmux server of its own (socket in the scratch folder), ended with the test.
class Tmux {
 public:
  explicit Tmux(const std::string& socket) : socket_(socket) {}
  ~Tmux() { run("kill-server"); }
  std::string run(const std::string& args) {
    return command_output("tmux -S '" + socket_ + "' " + args + " 2>/dev/null");
  }
  std::string screen() { return run("capture-pane -p -t run"); }

 private:
  std::string socket_;
};

// A scene that runs long enough (a few seconds) to be watched.
void write_slow_scene(const ScratchDir& dir) {
  TinySceneOptions o;
  o.views = 4;
  o.grid = 60;
  o.iter_max = 150;
  o.iter_max_T = 20;
  write_tiny_scene(dir, o);
}

TEST(ProgressInATerminal, OneLiveLineThatEndsCleared) {
  if (std::system("command -v tmux > /dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  write_slow_scene(dir);
  Tmux tmux(dir.file("tmux.sock"));
  tmux.run("new-session -d -s run -x 150 -y 40 'cd \"" + dir.path() + "\" && exec sh'");
  // Standard output to a file, standard error on the terminal. The end marker is typed in two
  // pieces so that the echoed command line does not already show it.
  tmux.run("send-keys -t run '\"" + build_path("velunor") +
           "\" --headless > stdout.txt; echo \"EX\"\"IT=$?\"' Enter");

  const std::regex live(R"(velunor: iteration (\d+)/150, (visibility, view \d+/4|colours|poses, view \d+/4), elapsed [0-9.]+ s, remaining (unknown|about [0-9. a-z]+))");
  std::set<int> iterations_seen;
  std::string screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (std::chrono::steady_clock::now() < deadline) {
    screen = tmux.screen();
    if (screen.find("EXIT=") != std::string::npos) break;
    const auto lines = split_lines(screen);
    // The live line is the last line with text, and only one such line is on screen.
    int live_lines = 0;
    for (const std::string& line : lines) {
      std::smatch m;
      if (std::regex_match(line, m, live)) {
        ++live_lines;
        iterations_seen.insert(std::stoi(m[1]));
      }
    }
    EXPECT_LE(live_lines, 1) << screen;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
  // Seen at several points of the run, each time showing where it was.
  EXPECT_GE(iterations_seen.size(), 2u);
  // At the end the live line is gone: the summary follows the written files.
  EXPECT_FALSE(std::regex_search(screen, live)) << screen;
  EXPECT_NE(screen.find("every vertex is seen by some view"), std::string::npos) << screen;
  // Standard output is the plain run's, with no progress in it.
  const std::string out = read_file(dir.file("stdout.txt"));
  EXPECT_EQ(out.find("velunor:"), std::string::npos);
  EXPECT_NE(out.find("pose 3...\n"), std::string::npos);
}

TEST(ProgressInATerminal, PlainLinesWhenStandardErrorIsAPipeAndNoneWhenQuiet) {
  ScratchDir dir;
  TinySceneOptions o;
  o.iter_max = 3;
  write_tiny_scene(dir, o);
  const ProgramResult r = run_program(build_path("velunor"), {"--headless"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_EQ(r.err.find('\033'), std::string::npos);
  for (int it = 1; it <= 3; ++it) {
    const std::string k = std::to_string(it);
    for (const std::string phase : {"visibility of 2 views", "colours", "poses of 2 views"})
      EXPECT_NE(r.err.find("velunor: iteration " + k + "/3: " + phase + ", elapsed "),
                std::string::npos)
          << phase << "\n"
          << r.err;
    // The timing line that scripts read stays as it was.
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("velunor: iteration " + k + ": visibility [0-9.]+ s, colours [0-9.]+ s, "
                          "poses [0-9.]+ s, total [0-9.]+ s\n")))
        << r.err;
  }

  const ProgramResult quiet = run_program(build_path("velunor"), {"--headless", "--quiet"}, dir.path());
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("velunor: iteration"), std::string::npos) << quiet.err;
  EXPECT_EQ(quiet.out, r.out);
}

}  // namespace
}  // namespace velunor::test
