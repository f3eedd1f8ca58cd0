// Progress: the estimates, and what each style writes.
#include "app/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <thread>

namespace velunor {
namespace {

// Reads the whole temporary file back as text. The stream and its position are shared with the
// Progress under test, so nothing may draw during the call: a tick between the rewind and the last
// read would write into the middle of the file.
std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  // Leaving the position at the end lets a Progress that is still alive go on appending.
  std::fseek(f, 0, SEEK_END);
  return text;
}

TEST(Progress, IterationFractionWeighsThePhases) {
  const PhaseTimes measured{2.0, 1.0, 7.0};
  struct Case {
    Phase phase;
    double done, expected;
    PhaseTimes weights;
  };
  // The measured times add up to 10, so half of the visibility phase is 0.5 * 2 / 10 = 0.1,
  // colours begin at 2 / 10 and poses at (2 + 1) / 10. With `{}` as weights, finished visibility
  // stands at 0.45 and half-done poses at 0.75.
  const Case cases[] = {
      {Phase::visibility, 0.0, 0.0, measured}, {Phase::visibility, 0.5, 0.1, measured},
      {Phase::colors, 0.0, 0.2, measured},     {Phase::poses, 0.0, 0.3, measured},
      {Phase::poses, 1.0, 1.0, measured},      {Phase::poses, 2.0, 1.0, measured},  // clamped
      {Phase::visibility, 1.0, 0.45, {}},      {Phase::poses, 0.5, 0.75, {}},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(iteration_fraction(c.phase, c.done, c.weights), c.expected, 1e-12)
        << static_cast<int>(c.phase) << " " << c.done;
}

TEST(Progress, RemainingTimeScalesTheElapsedTime) {
  // A quarter done in 10 s leaves three quarters: 10 * 0.75 / 0.25 = 30.
  EXPECT_NEAR(remaining_seconds(10.0, 0.25), 30.0, 1e-12);
  EXPECT_NEAR(remaining_seconds(10.0, 1.0), 0.0, 1e-12);
  // The plain formula would give 9990 s here; a negative result says that there is no estimate
  // yet.
  EXPECT_LT(remaining_seconds(10.0, 0.001), 0);  // too early to tell
  // Without elapsed time there is nothing to scale, so the answer is negative again, not zero.
  EXPECT_LT(remaining_seconds(0.0, 0.5), 0);
  // One decimal below a minute, then two units with the second padded: 245 = 4 * 60 + 5. From an
  // hour on the seconds are dropped: 3720 s is 62 minutes.
  EXPECT_EQ(duration_text(12.34), "12.3 s");
  EXPECT_EQ(duration_text(245.0), "4 min 05 s");
  EXPECT_EQ(duration_text(3720.0), "1 h 02 min");
}

TEST(Progress, PlainStyleWritesOneLinePerPhase) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    // The inner scope destroys the Progress before the file is read, so whatever its end writes is
    // in the text too.
    Progress progress(Progress::Style::plain, 2, 3, f);
    for (int it = 0; it < 2; ++it) {
      progress.start_phase(it, Phase::visibility);
      // Finished views must add no line in this style; only the start of a phase does.
      for (int v = 0; v < 3; ++v) progress.view_done();
      progress.start_phase(it, Phase::colors);
      progress.start_phase(it, Phase::poses);
      for (int v = 0; v < 3; ++v) progress.view_done();
      progress.end_iteration({1, 1, 1});
    }
  }
  const std::string text = contents(f);
  std::fclose(f);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\033'), std::string::npos);
  const std::regex line(
      R"(velunor: iteration ([12])/2: (visibility of 3 views|colours|poses of 3 views), elapsed [0-9.]+ s, remaining (unknown|about [0-9.]+ s)\n)");
  // The pattern takes in the newline, so only whole lines count: 2 iterations of 3 phases make 6.
  int lines = 0;
  for (std::sregex_iterator m(text.begin(), text.end(), line), end; m != end; ++m) ++lines;
  EXPECT_EQ(lines, 6) << text;
  EXPECT_NE(text.find("iteration 2/2: poses of 3 views"), std::string::npos) << text;
}

TEST(Progress, LiveStyleRedrawsOneLineAndClearsIt) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  Progress progress(Progress::Style::live, 4, 8, f);
  // Iterations are passed counted from 0 and shown counted from 1, so 1 appears as 2/4.
  progress.start_phase(1, Phase::poses);
  for (int v = 0; v < 5; ++v) progress.view_done();
  EXPECT_TRUE(std::regex_match(
      progress.status_text(),
      std::regex(R"(velunor: iteration 2/4, poses, view 5/8, elapsed [0-9.]+ s, remaining (unknown|about .+))")))
      << progress.status_text();
  progress.message("velunor: a line of its own\n");
  progress.finish();
  const std::string text = contents(f);
  std::fclose(f);
  // "a line of its own" has 17 characters, so the first newline in the file has to be the one that
  // ends the message.
  EXPECT_EQ(text.find('\n'), text.find("a line of its own\n") + 17) << "only the message ends a line";
  // The clearing sequence is 4 characters long: back to column one, then erase to the end of the
  // line. The last one must have no text after it.
  EXPECT_EQ(text.rfind("\r\033[K"), text.size() - 4) << "ends cleared";
  EXPECT_EQ(text.rfind("\r\033[K", 0), 0u) << "starts in place";
  // The message went onto a cleared line, and the live line came back after it.
  const size_t message = text.find("velunor: a line of its own");
  EXPECT_EQ(text.substr(message - 4, 4), "\r\033[K");
  // Searching from the message onwards leaves out the draws made before it.
  EXPECT_NE(text.find("iteration 2/4, poses", message), std::string::npos);
}

// Each draw of the live line starts with "\r\033[K" followed by its text.
int draws_in(const std::string& text) {
  int n = 0;
  // Asking for "iteration" keeps a message written onto a cleared line from counting as a draw.
  // Stepping one character past each match moves the search on to the next.
  for (std::size_t at = 0; (at = text.find("\r\033[Kvelunor: iteration", at)) != std::string::npos; ++at) ++n;
  return n;
}

TEST(Progress, LiveLineTicksWhileNothingHappensAndNotWhileHeldOrFinished) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // A tick of 10 ms gives about 30 chances to draw in the 300 ms below; asking for only 5 leaves
  // room for a busy machine.
  Progress progress(Progress::Style::live, 2, 3, f, std::chrono::milliseconds(10));
  progress.start_phase(0, Phase::poses);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Hidden before the file is read, because contents() moves the position that the ticker writes
  // at.
  progress.hide_line();
  const int ticked = draws_in(contents(f));
  // A phase that tells nothing for 30 ticks still has its line drawn again and again.
  EXPECT_GE(ticked, 5) << contents(f);
  // Hidden while another line is written: no draw, however long that takes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(draws_in(contents(f)), ticked);
  progress.show_line();
  progress.finish();  // the file is read only while nothing draws
  const std::string finished = contents(f);
  EXPECT_GE(draws_in(finished), ticked + 1) << "drawn again when shown";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(contents(f), finished) << "nothing after finish()";
  EXPECT_EQ(finished.rfind("\r\033[K"), finished.size() - 4) << "ends cleared";
  std::fclose(f);
}

TEST(Progress, LiveLineOfALevelByLevelPoseRefinement) {
  struct Case {
    const char* name;
    int level, levels, round, rounds, views_done;
    const char* shows;  // what follows "poses, "
  };
  // The round is shown only when a level has more than one, so the last case has no "round 1/1".
  const Case cases[] = {
      {"coarsest", 1, 4, 1, 8, 0, "level 1/4, round 1/8, view 0/5"},
      {"mid-round", 2, 4, 3, 8, 2, "level 2/4, round 3/8, view 2/5"},
      {"finest runs one round", 4, 4, 1, 1, 5, "level 4/4, view 5/5"},
  };
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  for (const Case& c : cases) {
    Progress progress(Progress::Style::live, 3, 5, f);
    progress.start_phase(1, Phase::poses);
    // These three views belong to the time before the level starts. If they were carried over, the
    // first case would show view 3/5 instead of 0/5.
    for (int v = 0; v < 3; ++v) progress.view_done();
    progress.pyramid_round(c.level, c.levels, c.round, c.rounds);  // the view count restarts
    for (int v = 0; v < c.views_done; ++v) progress.view_done();
    const std::string status = progress.status_text();
    EXPECT_NE(status.find(std::string("iteration 2/3, poses, ") + c.shows + ", elapsed"),
              std::string::npos)
        << c.name << ": " << status;
    progress.finish();
  }
  // The next phase is not level by level.
  Progress progress(Progress::Style::live, 3, 5, f);
  progress.start_phase(0, Phase::poses);
  // Sets a level that the next start_phase has to forget.
  progress.pyramid_round(2, 4, 1, 8);
  progress.start_phase(1, Phase::visibility);
  EXPECT_EQ(progress.status_text().find("level"), std::string::npos) << progress.status_text();
  progress.finish();
  std::fclose(f);
}

TEST(Progress, ThreadsTellingViewsDoneWhileTheLineTicksAndIsHidden) {
  // Views finish on worker threads while the ticker draws and another writer hides the line:
  // every view is counted, and the sanitizers see the three meet.
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // 400 views are 4 workers times 100 calls, and a tick of 1 ms makes draws likely to fall among
  // them.
  Progress progress(Progress::Style::live, 1, 400, f, std::chrono::milliseconds(1));
  progress.start_phase(0, Phase::visibility);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      // The workers take no lock here, so Progress itself must keep the count; one lost increment
      // would end below 400/400.
      for (int v = 0; v < 100; ++v) progress.view_done();
    });
  for (int k = 0; k < 50; ++k) {
    progress.hide_line();
    progress.show_line();
  }
  // The count is final only once every worker has been joined.
  for (std::thread& w : workers) w.join();
  EXPECT_NE(progress.status_text().find("view 400/400"), std::string::npos)
      << progress.status_text();
  progress.finish();
  std::fclose(f);
}

TEST(Progress, NoneWritesNothing) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    Progress progress(Progress::Style::none, 1, 1, f);
    progress.start_phase(0, Phase::visibility);
    progress.view_done();
    progress.end_iteration({});
    EXPECT_FALSE(progress.enabled());
  }
  // Read after the destructor has run, so a clearing sequence written at the end would show up as
  // well.
  EXPECT_EQ(contents(f), "");
  std::fclose(f);
  // With true as the second argument the style is none even when standard error is a terminal.
  EXPECT_EQ(Progress::style_for(stderr, true), Progress::Style::none);
}

}  // namespace
}  // namespace velunor
