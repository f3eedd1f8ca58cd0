#include "app/view_blocks.h"

#include <cassert>

namespace velunor {

ViewBlock view_block(int n_views, int rank, int size) {
  assert(size > 0 && rank >= 0 && rank < size && n_views >= 0);
  const int base = n_views / size, longer = n_views % size;
  ViewBlock block;
  block.first = rank * base + (rank < longer ? rank : longer);
  block.end = block.first + base + (rank < longer ? 1 : 0);
  return block;
}

}  // namespace velunor
