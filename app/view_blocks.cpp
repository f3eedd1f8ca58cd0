/*
 * Splits a range into contiguous blocks by rank and finds an index's block by arithmetic alone;
 * both functions must assume the same block lengths.
 */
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

int block_owner(int n, int size, int index) {
  assert(size > 0 && index >= 0 && index < n);
  const int base = n / size, longer = n % size;
  const int in_longer = longer * (base + 1);
  // With fewer items than processes base is 0, but in_longer then equals n, so the division by
  // base is not reached.
  return index < in_longer ? index / (base + 1) : longer + (index - in_longer) / base;
}

}  // namespace velunor
