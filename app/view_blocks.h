#pragma once
// Which views each process of a run works on.

namespace velunor {

// Views [first, end) of a run, in view order.
struct ViewBlock {
  int first = 0;
  int end = 0;
  int count() const { return end - first; }
  bool contains(int view) const { return first <= view && view < end; }
};

// Process `rank`'s share of `n_views` views over `size` processes: contiguous blocks in rank
// order, the first n_views % size blocks one view longer than the rest, so that the blocks
// cover every view once and differ in length by at most one.
ViewBlock view_block(int n_views, int rank, int size);

// The rank whose view_block(n, rank, size) holds `index` (0 <= index < n).
int block_owner(int n, int size, int index);

}  // namespace velunor
