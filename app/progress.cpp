/*
 * Turns the run's phase, round and view counts into a progress line with elapsed and estimated
 * remaining time. One mutex guards the counters and the drawing state, so worker threads may
 * report views while the ticker thread redraws; the functions ending in _locked expect the caller
 * to hold it. The phase and round calls set the position, the last iteration's times weigh the
 * phases, and the text is built from both. In live style the line is redrawn in place, otherwise
 * each phase prints one line.
 */
#include "app/progress.h"

#include "app/run_environment.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>

namespace velunor {
namespace {

// A redraw at most this often: the pose phase finishes views far faster than a terminal
// needs to hear about them.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

const char* phase_name(Phase phase) {
  switch (phase) {
    case Phase::visibility: return "visibility";
    case Phase::colors: return "colours";
    case Phase::poses: return "poses";
  }
  return "";
}

}  // namespace

// The enum's value indexes `w`, so the weights must stand in the order of Phase. With times 3, 1
// and 4 and the poses half done, the share is 3/8 + 1/8 + 4/8 * 0.5 = 0.75.
double iteration_fraction(Phase phase, double done_in_phase, const PhaseTimes& weights) {
  double w[3] = {weights.visibility, weights.colors, weights.poses};
  const double total = w[0] + w[1] + w[2];
  if (!(total > 0)) {
    // Before any iteration has ended: visibility and poses take most of the time, about alike.
    w[0] = 0.45;
    w[1] = 0.05;
    w[2] = 0.5;
  } else {
    for (double& x : w) x /= total;
  }
  const int k = static_cast<int>(phase);
  double before = 0;
  for (int i = 0; i < k; ++i) before += w[i];
  return before + w[k] * std::fmin(std::fmax(done_in_phase, 0.0), 1.0);
}

// Assumes the rest runs at the average pace so far: 30 s for a quarter of the work leaves 30 *
// 0.75 / 0.25 = 90 s. The negated comparisons also turn a NaN into "unknown".
double remaining_seconds(double elapsed, double fraction) {
  if (!(fraction >= 0.01) || !(elapsed > 0)) return -1;
  return elapsed * (1 - fraction) / fraction;
}

std::string duration_text(double seconds) {
  char text[32];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 3600) {
    // Rounded as a whole before it is split, so the seconds never read 60: 119.6 becomes 120 and
    // prints "2 min 00 s".
    const long s = std::lround(seconds);
    std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
  } else {
    const long m = std::lround(seconds / 60);
    std::snprintf(text, sizeof text, "%ld h %02ld min", m / 60, m % 60);
  }
  return text;
}

Progress::Progress(Style style, int iterations, int views, std::FILE* out,
                   std::chrono::milliseconds tick_every)
    : style_(style), iterations_(iterations), views_(views), out_(out), tick_(tick_every) {
  if (style_ == Style::live) ticker_ = std::thread([this] { tick(); });
}

Progress::~Progress() { finish(); }

Progress::Style Progress::style_for(std::FILE* stream, bool quiet) {
  if (quiet) return Style::none;
  return isatty(fileno(stream)) ? Style::live : Style::plain;
}

double Progress::elapsed() const {
  return seconds_since(start_);
}

// At level 2 of 3, round 3 of 8, with half the views done, the phase is (1 + (2 + 0.5) / 8) / 3 =
// 0.4375 complete. The colour phase counts no views and stays at 0 until the next phase starts.
double Progress::fraction_locked() const {
  double done_in_phase =
      phase_ == Phase::colors || views_ == 0 ? 0.0 : static_cast<double>(views_done_) / views_;
  // Level by level, the views are done once per round: the share is that of the rounds.
  if (phase_ == Phase::poses && levels_ > 0 && rounds_ > 0)
    done_in_phase = (level_ - 1 + (round_ - 1 + done_in_phase) / rounds_) / levels_;
  return iterations_ > 0
             ? (iteration_ + iteration_fraction(phase_, done_in_phase, weights_)) / iterations_
             : 1.0;
}

std::string Progress::status_locked() const {
  const double fraction = fraction_locked();
  const double t = elapsed();
  std::string text = std::string(kLogPrefix) + "iteration " + std::to_string(iteration_ + 1) + "/" +
                     std::to_string(iterations_) + ", " + phase_name(phase_);
  if (phase_ == Phase::poses && levels_ > 0) {
    text += ", level " + std::to_string(level_) + "/" + std::to_string(levels_);
    // The finest level runs one round; "round 1/1" would say nothing.
    if (rounds_ > 1) text += ", round " + std::to_string(round_) + "/" + std::to_string(rounds_);
  }
  if (phase_ != Phase::colors)
    text += ", view " + std::to_string(views_done_) + "/" + std::to_string(views_);
  text += ", elapsed " + duration_text(t);
  const double left = remaining_seconds(t, fraction);
  text += left < 0 ? ", remaining unknown" : ", remaining about " + duration_text(left);
  return text;
}

std::string Progress::plain_line_locked() const {
  std::string text = std::string(kLogPrefix) + "iteration " + std::to_string(iteration_ + 1) + "/" +
                     std::to_string(iterations_) + ": " + phase_name(phase_);
  if (phase_ != Phase::colors) text += " of " + std::to_string(views_) + " views";
  const double t = elapsed();
  text += ", elapsed " + duration_text(t);
  const double left = remaining_seconds(t, fraction_locked());
  text += left < 0 ? ", remaining unknown" : ", remaining about " + duration_text(left);
  return text;
}

std::string Progress::status_text() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_locked();
}

namespace {

// The terminal's width in columns, or 0 when it cannot be told.
int terminal_columns(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

void Progress::draw_locked() {
  // \r and "erase line" redraw in place. A line that wrapped could not be redrawn so, hence
  // the cut at the terminal's width.
  std::string text = status_locked();
  const int columns = terminal_columns(out_);
  // One column stays free: at 80 columns, a text of 80 characters or more is cut to 79. An unknown
  // width (0) leaves the text whole.
  if (columns > 1 && text.size() >= static_cast<size_t>(columns)) text.resize(columns - 1);
  std::fprintf(out_, "\r\033[K%s", text.c_str());
  std::fflush(out_);
  line_shown_ = true;
  last_draw_ = Clock::now();
}

// Writes the escape sequence only after a draw, which happens in live style alone, so redirected
// output stays free of it.
void Progress::clear_locked() {
  if (!line_shown_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  line_shown_ = false;
}

void Progress::start_phase(int iteration, Phase phase) {
  // `style_` is fixed at construction, so it can be read before taking the lock.
  if (style_ == Style::none) return;
  std::lock_guard<std::mutex> lock(mutex_);
  iteration_ = iteration;
  phase_ = phase;
  views_done_ = 0;
  // Zero levels make the fraction count plain views until pyramid_round() is called, as for a
  // refiner that does not work by levels.
  level_ = levels_ = round_ = rounds_ = 0;
  if (style_ == Style::live) {
    // Set in live style only; the other styles leave it false, which keeps message() and
    // show_line() from drawing.
    active_ = true;
    if (!held_) draw_locked();
    return;
  }
  std::fprintf(out_, "%s\n", plain_line_locked().c_str());
  std::fflush(out_);
}

void Progress::view_done() {
  if (style_ == Style::none) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ++views_done_;
  // Views finished within the interval are still counted; the next draw shows them.
  if (style_ == Style::live && active_ && !held_ && Clock::now() - last_draw_ >= kRedrawInterval)
    draw_locked();
}

void Progress::pyramid_round(int level, int levels, int round, int rounds) {
  if (style_ == Style::none) return;
  std::lock_guard<std::mutex> lock(mutex_);
  level_ = level;
  levels_ = levels;
  round_ = round;
  rounds_ = rounds;
  views_done_ = 0;
  if (style_ == Style::live && active_ && !held_) draw_locked();
}

// Runs on the ticker thread. The wait releases the mutex, so the other calls get through. Waking
// every half tick bounds the lateness: with 250 ms, a line nobody else draws is renewed about 375
// ms after its last draw at the latest. The conditions are tested again after each wake-up, so a
// spurious one does no harm.
void Progress::tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_ticking_) {
    ticked_.wait_for(lock, tick_ / 2);
    if (!stop_ticking_ && active_ && !held_ && Clock::now() - last_draw_ >= tick_) draw_locked();
  }
}

void Progress::end_iteration(const PhaseTimes& times) {
  std::lock_guard<std::mutex> lock(mutex_);
  weights_ = times;
}

void Progress::message(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  clear_locked();
  std::fputs(text.c_str(), out_);
  if (active_ && !held_) draw_locked();
  std::fflush(out_);
}

// `held_` is a flag and not a count: a single show_line() ends the hold, however many times this
// was called.
void Progress::hide_line() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = true;
  clear_locked();
}

void Progress::show_line() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = false;
  if (active_) draw_locked();
}

// May be called more than once, as the destructor does after an explicit call: by then the thread
// is no longer joinable. The inner block releases the mutex before the join, because tick() must
// take it again to see `stop_ticking_` and return; joining under the lock would deadlock.
void Progress::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    active_ = false;
    stop_ticking_ = true;
    clear_locked();
  }
  ticked_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

}  // namespace velunor
