#pragma once
// Progress of the alternation on standard error: a live line on a terminal, plain lines
// per phase otherwise, nothing when quiet.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "app/log.h"
#include "app/run_record.h"

namespace velunor {

enum class Phase { visibility, colors, poses };

// The share (0..1) of one iteration done when `phase` is `done_in_phase` (0..1) complete,
// the phases weighed by `weights` (the last iteration's times; all zero: a typical split).
double iteration_fraction(Phase phase, double done_in_phase, const PhaseTimes& weights);

// Estimated seconds left when `fraction` (0..1) of the work took `elapsed` seconds;
// negative when too little has been done to tell.
double remaining_seconds(double elapsed, double fraction);

// "12.3 s", "4 min 05 s", "1 h 02 min".
std::string duration_text(double seconds);

// How often the live line is drawn again at the least, whatever the run is doing, so that
// its clock never stands still.
inline constexpr std::chrono::milliseconds kLiveTick{250};

class Progress final : public LiveLine {
 public:
  enum class Style { none, plain, live };

  // `out` is where the lines go (standard error in a run). A live line is drawn again by a
  // thread of its own when nothing else has drawn it for `tick_every`.
  Progress(Style style, int iterations, int views, std::FILE* out = stderr,
           std::chrono::milliseconds tick_every = kLiveTick);
  ~Progress() override;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Live on a terminal, plain otherwise, none when quiet.
  static Style style_for(std::FILE* stream, bool quiet);

  void start_phase(int iteration, Phase phase);  // iteration counts from 0
  // One more view of the current phase (or round) is done; safe from any thread.
  void view_done();
  // The pose phase works coarse to fine: level `level` (1 = the coarsest) of `levels`,
  // round `round` (from 1) of at most `rounds`; the view count starts again. Safe from any
  // thread.
  void pyramid_round(int level, int levels, int round, int rounds);
  // The iteration's times; they weigh the phases in the estimates that follow.
  void end_iteration(const PhaseTimes& times);
  // Writes `text` (whole lines) to the stream without tearing the live line.
  void message(const std::string& text);
  // Clears the live line for good and stops its ticking.
  void finish();

  // False when nothing is to be shown (quiet).
  bool enabled() const { return style_ != Style::none; }
  // True when the status is a line redrawn in place.
  bool live() const { return style_ == Style::live; }

  // The live line around other lines on either stream.
  void hide_line() override;
  void show_line() override;

  // What the live line shows now: iteration k/N, phase, pyramid level and round when the
  // phase works level by level, view i/n, elapsed, remaining.
  std::string status_text();

 private:
  using Clock = std::chrono::steady_clock;
  std::string status_locked() const;
  std::string plain_line_locked() const;
  double fraction_locked() const;
  void draw_locked();
  void clear_locked();
  double elapsed() const;
  void tick();

  Style style_;
  int iterations_, views_;
  std::FILE* out_;
  std::mutex mutex_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_draw_{};
  int iteration_ = 0;
  Phase phase_ = Phase::visibility;
  int views_done_ = 0;
  // Pyramid level (from 1, coarsest) and round of the pose phase; 0: not level by level.
  int level_ = 0, levels_ = 0, round_ = 0, rounds_ = 0;
  PhaseTimes weights_;
  bool active_ = false;      // a phase has started and finish() has not come
  bool held_ = false;        // hidden while another line is written
  bool line_shown_ = false;  // on the terminal now
  bool stop_ticking_ = false;
  std::chrono::milliseconds tick_;
  std::condition_variable ticked_;
  std::thread ticker_;  // redraws the live line; started once every member is made
};

}  // namespace velunor
