// Progress as a user sees it: one live line in a real terminal (tmux), plain lines through a
// pipe, nothing with --quiet.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <algorithm>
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
  // Everything the pane showed, scrolled-off lines included; wrapped lines joined.
  std::string scrollback() { return run("capture-pane -p -J -S - -t run"); }
  // A session "run" of `columns` x 50 that runs `command` in `dir` and keeps its pane after;
  // its exit status shows as "EXIT=<status>". Its history holds a long printout whole.
  void start(const std::string& dir, const std::string& command, int columns = 200) {
    run("-f /dev/null start-server \\; set-option -g history-limit 200000 \\; new-session -d -s run -x " +
        std::to_string(columns) + " -y 50 'cd \"" + dir + "\" && " + command +
        "; echo \"EX\"\"IT=$?\"; exec sleep 900'");
  }
  // Waits for the run's end marker; the screen then.
  std::string wait_for_exit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string now;
    while (std::chrono::steady_clock::now() < deadline) {
      now = screen();
      if (now.find("EXIT=") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return now;
  }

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

// Standard output and standard error on one terminal, as most people run it: the live line
// makes way for every line of either stream, so the screen holds the printout line for line
// and no progress text is left on a line with other text.
TEST(ProgressInATerminal, BothStreamsShareTheScreenWithoutABrokenLine) {
  if (std::system("command -v tmux > /dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  TinySceneOptions o;
  o.views = 4;
  o.grid = 60;
  o.iter_max = 30;
  o.iter_max_T = 20;
  write_tiny_scene(dir, o);
  // What standard output holds when it is a file: the screen must show exactly that.
  const ProgramResult plain = run_program(build_path("velunor"), {"--headless"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;

  Tmux tmux(dir.file("tmux.sock"));
  tmux.start(dir.path(), "\"" + build_path("velunor") + "\" --headless");
  const std::string screen = tmux.wait_for_exit(std::chrono::seconds(600));
  ASSERT_NE(screen.find("EXIT=0"), std::string::npos) << screen;

  std::vector<std::string> shown = split_lines(tmux.scrollback());
  while (!shown.empty() && shown.back().empty()) shown.pop_back();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "EXIT=0");
  shown.pop_back();
  std::vector<std::string> printout;
  for (const std::string& line : shown) {
    // Any piece of the live line left on the screen is a line it broke.
    EXPECT_EQ(line.find("remaining"), std::string::npos) << line;
    EXPECT_EQ(line.find(", elapsed "), std::string::npos) << line;
    if (line.rfind("velunor: ", 0) != 0) printout.push_back(line);
  }
  // Every line of standard output whole, in order, and nothing else between them.
  const std::vector<std::string> expected = split_lines(plain.out);
  EXPECT_EQ(printout.size(), expected.size());
  for (std::size_t k = 0; k < std::min(printout.size(), expected.size()); ++k)
    ASSERT_EQ(printout[k], expected[k]) << "line " << k + 1;
  EXPECT_NE(std::find(shown.begin(), shown.end(), "velunor: every vertex is seen by some view"),
            shown.end());
}

// The seconds of the "elapsed" part of a live line ("12.3 s" or "1 min 05 s"); -1 for none.
double elapsed_seconds(const std::string& line) {
  std::smatch m;
  if (std::regex_search(line, m, std::regex(R"(, elapsed ([0-9.]+) s,)"))) return std::stod(m[1]);
  if (std::regex_search(line, m, std::regex(R"(, elapsed (\d+) min (\d+) s,)")))
    return 60.0 * std::stod(m[1]) + std::stod(m[2]);
  return -1;
}

// The robust pass works level by level for seconds without finishing a view: the live line
// still moves every second and says which level and round it is on.
TEST(ProgressInATerminal, RobustRunsClockMovesEverySecond) {
  if (std::system("command -v tmux > /dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  const std::string scene = dir.file("scene");
  const ProgramResult gen = run_program(
      build_path("velunor_scene"),
      {"generate", "--out", scene, "--vertices", "150000", "--views", "8", "--width", "640",
       "--height", "480", "--iter-max", "3", "--seed", "3"},
      dir.path());
  ASSERT_EQ(gen.status, 0) << gen.err;

  Tmux tmux(dir.file("tmux.sock"));
  tmux.start(scene, "\"" + build_path("velunor") + "\" --headless --refine robust --threads 1");
  const std::regex live(R"(velunor: iteration \d+/3, .*, elapsed .*, remaining .*)");
  // The live line's elapsed time, sampled twice a second: it is redrawn four times a second.
  std::vector<double> clock;
  bool level_seen = false;
  std::string screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  while (std::chrono::steady_clock::now() < deadline) {
    screen = tmux.screen();
    if (screen.find("EXIT=") != std::string::npos) break;
    for (const std::string& line : split_lines(screen)) {
      if (!std::regex_match(line, live)) continue;
      clock.push_back(elapsed_seconds(line));
      level_seen = level_seen || std::regex_search(line, std::regex(R"(poses, level \d+/\d+)"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
  ASSERT_GE(clock.size(), 4u) << "the run was over before it could be watched";
  for (std::size_t k = 1; k < clock.size(); ++k)
    EXPECT_GT(clock[k], clock[k - 1]) << "sample " << k << ": the clock stood still";
  EXPECT_TRUE(level_seen) << "no sample showed the pyramid level";
}

}  // namespace
}  // namespace velunor::test
