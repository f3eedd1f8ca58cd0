// The standard-error facade: the live line makes way for lines on either stream when they
// reach a terminal, and the warnings come back at the end of a run.
#include "app/log.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace velunor {
namespace {

// A live line that writes a marker where it is hidden and shown, into the stream under test,
// so that the order of markers and text shows what the terminal would have seen.
class MarkedLine final : public LiveLine {
 public:
  explicit MarkedLine(std::FILE* out) : out_(out) {}
  void hide_line() override {
    std::fputs("<H>", out_);
    std::fflush(out_);
  }
  void show_line() override {
    std::fputs("<S>", out_);
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
};

// A pseudo-terminal in raw mode: what is written to `terminal` is read back from the other
// side byte for byte.
class Pty {
 public:
  Pty() {
    if (openpty(&controller_, &device_, nullptr, nullptr, nullptr) != 0) return;
    termios raw{};
    tcgetattr(device_, &raw);
    cfmakeraw(&raw);
    tcsetattr(device_, TCSANOW, &raw);
    terminal = fdopen(device_, "w");
  }
  ~Pty() {
    if (terminal != nullptr) std::fclose(terminal);
    if (controller_ >= 0) close(controller_);
  }
  // Everything written so far.
  std::string read_all() {
    std::string text;
    char buffer[256];
    for (;;) {
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(controller_, &ready);
      timeval wait{0, 100000};
      if (select(controller_ + 1, &ready, nullptr, nullptr, &wait) <= 0) break;
      const ssize_t n = read(controller_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  std::FILE* terminal = nullptr;

 private:
  int controller_ = -1, device_ = -1;
};

std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fseek(f, 0, SEEK_END);
  return text;
}

TEST(LiveLineBesideStandardOutput, ClearedBeforeAndDrawnAfterEachWriteToATerminal) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    const char* seen;
  };
  const Case cases[] = {
      {"one line", {"pose 0...\n"}, "<H>pose 0...\n<S>"},
      {"several lines at once", {"1 0.25\n2 0.125\n"}, "<H>1 0.25\n2 0.125\n<S>"},
      {"the printout's blank line", {"pose[0]=:\n1 0\n0 1\n\n"}, "<H>pose[0]=:\n1 0\n0 1\n\n<S>"},
      // The live line would overwrite the open line: it waits until the line is ended.
      {"a line in two writes", {"pose 0", "...\n"}, "<H>pose 0<H>...\n<S>"},
      {"nothing", {""}, "<H><S>"},
  };
  for (const Case& c : cases) {
    Pty pty;
    ASSERT_NE(pty.terminal, nullptr);
    MarkedLine line(pty.terminal);
    set_live_line(&line);
    for (const std::string& text : c.writes) EXPECT_EQ(write_beside_live_line(pty.terminal, text), 0);
    set_live_line(nullptr);
    EXPECT_EQ(pty.read_all(), c.seen) << c.name;
  }
}

TEST(LiveLineBesideStandardOutput, AFileOrPipeGetsTheTextAloneAndTheLineStays) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  Pty pty;  // where the live line is
  ASSERT_NE(pty.terminal, nullptr);
  MarkedLine line(pty.terminal);
  set_live_line(&line);
  EXPECT_EQ(write_beside_live_line(file, "find visibility\n"), 0);
  EXPECT_EQ(write_beside_live_line(file, "pose 1"), 0);
  EXPECT_EQ(write_beside_live_line(file, "...\n"), 0);
  set_live_line(nullptr);
  EXPECT_EQ(contents(file), "find visibility\npose 1...\n");
  EXPECT_EQ(pty.read_all(), "") << "the live line is not touched for a file";
  std::fclose(file);
}

// Standard error sent to a file for the life of the object.
class CapturedStderr {
 public:
  CapturedStderr() : file_(std::tmpfile()), saved_(dup(fileno(stderr))) {
    std::fflush(stderr);
    dup2(fileno(file_), fileno(stderr));
  }
  ~CapturedStderr() {
    std::fflush(stderr);
    dup2(saved_, fileno(stderr));
    close(saved_);
    std::fclose(file_);
  }
  std::string text() {
    std::fflush(stderr);
    return contents(file_);
  }

 private:
  std::FILE* file_;
  int saved_;
};

TEST(LogLines, FramedByTheLiveLine) {
  CapturedStderr err;
  MarkedLine line(stderr);
  set_live_line(&line);
  log_note("wrote ./out/a\nwrote ./out/b");
  set_live_line(nullptr);
  log_note("after");
  EXPECT_EQ(err.text(), "<H>velunor: wrote ./out/a\nvelunor: wrote ./out/b\n<S>velunor: after\n");
}

TEST(WarningRecap, CountAndEachWarningAsItWasWritten) {
  struct Case {
    std::vector<std::string> warnings;
    const char* recap;
  };
  const Case cases[] = {
      {{}, ""},
      {{"view 3: residual rose"}, "velunor: 1 warning:\nvelunor: warning: view 3: residual rose\n"},
      {{"a", "b\nsecond line of b", "c"},
       "velunor: 3 warnings:\nvelunor: warning: a\nvelunor: warning: b\n"
       "velunor: second line of b\nvelunor: warning: c\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(warning_recap(c.warnings), c.recap);
}

TEST(WarningRecap, RepeatsEveryWarningOnceOtherLinesFollowedThem) {
  CapturedStderr err;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  log_warning("./data/init_velunor.txt: field 7 (fy) \"a25\" is not a number");
  log_warning_recap();
  // Still the last lines on screen: nothing to repeat yet.
  EXPECT_EQ(err.text(),
            "velunor: warning: ./data/init_velunor.txt: field 7 (fy) \"a25\" is not a number\n");
  EXPECT_EQ(write_beside_live_line(out, "find visibility\n"), 0);  // standard output counts too
  log_warning("view 2: residual rose");
  const std::string before = err.text();
  log_warning_recap();
  EXPECT_EQ(err.text().substr(before.size()),
            "velunor: 2 warnings:\n"
            "velunor: warning: ./data/init_velunor.txt: field 7 (fy) \"a25\" is not a number\n"
            "velunor: warning: view 2: residual rose\n");
  EXPECT_EQ(logged_warnings().size(), 2u);
  const std::string once = err.text();
  log_warning_recap();
  EXPECT_EQ(err.text(), once) << "said once";
  std::fclose(out);
}

}  // namespace
}  // namespace velunor
