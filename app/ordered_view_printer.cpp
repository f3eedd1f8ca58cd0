#include "app/ordered_view_printer.h"

#include "app/standard_output.h"

namespace velunor {

OrderedViewPrinter::OrderedViewPrinter(int n_views, std::FILE* out)
    : logs_(n_views), done_(n_views, false), out_(out) {}

void OrderedViewPrinter::view_done(int view) {
  // Held through the writing too, so that blocks from two threads cannot swap or mix.
  std::lock_guard<std::mutex> lock(mutex_);
  done_[view] = true;
  const int n = static_cast<int>(done_.size());
  if (next_ >= n || !done_[next_]) return;
  std::string text;
  // If views finish as 2, 0, 1, view 2 writes nothing, view 0 writes block 0, and view 1 writes
  // blocks 1 and 2.
  for (; next_ < n && done_[next_]; ++next_) {
    text += "pose " + std::to_string(next_) + "...\n" + logs_[next_];
    std::string().swap(logs_[next_]);  // printed: its memory can go
  }
  if (out_ == nullptr) {
    write_standard_output(text);
    return;
  }
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

}  // namespace velunor
