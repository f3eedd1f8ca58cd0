#include "app/ordered_view_printer.h"

namespace velunor {

OrderedViewPrinter::OrderedViewPrinter(int n_views, std::FILE* out)
    : logs_(n_views), done_(n_views, false), out_(out) {}

void OrderedViewPrinter::view_done(int view) {
  std::lock_guard<std::mutex> lock(mutex_);
  done_[view] = true;
  const int n = static_cast<int>(done_.size());
  if (next_ >= n || !done_[next_]) return;
  for (; next_ < n && done_[next_]; ++next_) {
    std::fprintf(out_, "pose %d...\n%s", next_, logs_[next_].c_str());
    std::string().swap(logs_[next_]);  // printed: its memory can go
  }
  std::fflush(out_);
}

}  // namespace velunor
