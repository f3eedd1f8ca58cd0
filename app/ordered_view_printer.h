#pragma once
// Prints each view's refinement lines in view order as soon as they are final.

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace velunor {

// Views refined in parallel finish in any order. View i's block ("pose i...\n" and its lines)
// is written once views 0..i are all done, and flushed, so that the stream reads exactly as a
// one-view-at-a-time run writes it, without waiting for the whole phase.
class OrderedViewPrinter {
 public:
  // `out`: where the blocks go; none, the run's standard output.
  explicit OrderedViewPrinter(int n_views, std::FILE* out = nullptr);

  // Where view `view` collects its lines; only that view's refinement writes to it.
  std::string& log(int view) { return logs_[view]; }

  // View `view` is done; writes every block that is now final. Safe from any thread.
  void view_done(int view);

  // The number of blocks written so far.
  int printed() const { return next_; }

 private:
  std::vector<std::string> logs_;
  std::vector<bool> done_;
  std::FILE* out_;
  int next_ = 0;
  std::mutex mutex_;
};

}  // namespace velunor
