#pragma once
// Progress of the alternation on standard error: a live line on a terminal, plain lines
// per phase otherwise, nothing when quiet.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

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

class Progress final : public LiveLine {
 public:
  enum class Style { none, plain, live };

  // `out` is where the lines go (standard error in a run).
  Progress(Style style, int iterations, int views, std::FILE* out = stderr);
  ~Progress() override;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Live on a terminal, plain otherwise, none when quiet.
  static Style style_for(std::FILE* stream, bool quiet);

  void start_phase(int iteration, Phase phase);  // iteration counts from 0
  // One more view of the current phase is done; safe from any thread.
  void view_done();
  // The iteration's times; they weigh the phases in the estimates that follow.
  void end_iteration(const PhaseTimes& times);
  // Writes `text` (whole lines) to the stream without tearing the live line.
  void message(const std::string& text);
  // Clears the live line for good.
  void finish();

  // False when nothing is to be shown (quiet).
  bool enabled() const { return style_ != Style::none; }
  // True when the status is a line redrawn in place.
  bool live() const { return style_ == Style::live; }

  // The live line around other lines on the same stream.
  bool hide_line() override;
  void show_line() override;

  // What the live line shows now: iteration k/N, phase, view i/n, elapsed, remaining.
  std::string status_text();

 private:
  using Clock = std::chrono::steady_clock;
  std::string status_locked() const;
  std::string plain_line_locked() const;
  double fraction_locked() const;
  void draw_locked();
  void clear_locked();
  double elapsed() const;

  Style style_;
  int iterations_, views_;
  std::FILE* out_;
  std::mutex mutex_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_draw_{};
  int iteration_ = 0;
  Phase phase_ = Phase::visibility;
  int views_done_ = 0;
  PhaseTimes weights_;
  bool line_shown_ = false;
};

}  // namespace velunor
