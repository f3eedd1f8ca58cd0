/*
 * Checks how a number of views is split into contiguous half-open index ranges, one per process.
 * One test walks the ranks in order and chains each block to the one before it, a second pins down
 * exact example splits, and the last confirms that block_owner inverts view_block.
 */
#include "app/view_blocks.h"

#include <gtest/gtest.h>

#include <vector>

namespace velunor {
namespace {

TEST(ViewBlocks, BlocksCoverEveryViewOnceInRankOrderAndDifferByAtMostOne) {
  struct Case {
    int views, processes;
  };
  for (const Case c : {Case{0, 1}, Case{0, 3}, Case{1, 1}, Case{1, 4}, Case{5, 2}, Case{5, 3},
                       Case{8, 3}, Case{9, 3}, Case{2000, 32}, Case{7, 7}, Case{3, 5}}) {
    SCOPED_TRACE(std::to_string(c.views) + " views over " + std::to_string(c.processes));
    int next = 0, shortest = c.views, longest = 0;
    for (int rank = 0; rank < c.processes; ++rank) {
      const ViewBlock b = view_block(c.views, rank, c.processes);
      // Starting exactly at the previous end rules out both gaps and overlaps; together with the
      // final check that next equals the view count, this proves full coverage.
      EXPECT_EQ(b.first, next);
      EXPECT_GE(b.count(), 0);
      // Longer blocks come first, so process 0 has the most to do.
      if (rank > 0) {
        EXPECT_LE(b.count(), view_block(c.views, rank - 1, c.processes).count());
      }
      shortest = std::min(shortest, b.count());
      longest = std::max(longest, b.count());
      next = b.end;
    }
    EXPECT_EQ(next, c.views);
    EXPECT_LE(longest - shortest, 1);
  }
}

TEST(ViewBlocks, ExampleSplits) {
  struct Case {
    int views, processes, rank, first, end;
  };
  for (const Case c : {Case{5, 2, 0, 0, 3}, Case{5, 2, 1, 3, 5}, Case{5, 3, 2, 4, 5},
                       Case{3, 5, 4, 3, 3}, Case{3, 5, 2, 2, 3}, Case{9, 1, 0, 0, 9}}) {
    const ViewBlock b = view_block(c.views, c.rank, c.processes);
    EXPECT_EQ(b.first, c.first) << c.views << " " << c.processes << " " << c.rank;
    EXPECT_EQ(b.end, c.end) << c.views << " " << c.processes << " " << c.rank;
    // An empty block, such as [3, 3) for rank 4 of 5 with 3 views, must not contain even its own
    // first index.
    EXPECT_EQ(b.contains(c.first), c.end > c.first);
    EXPECT_FALSE(b.contains(c.end));
  }
}

}  // namespace
}  // namespace velunor

namespace velunor {
namespace {

TEST(ViewBlocks, OwnerOfAnIndexIsTheBlockThatHoldsIt) {
  for (const int n : {1, 2, 5, 9, 10, 31}) {
    for (const int size : {1, 2, 3, 4, 7, 12}) {
      for (int rank = 0; rank < size; ++rank) {
        const ViewBlock b = view_block(n, rank, size);
        // With more processes than indices some blocks are empty and skip this loop, so
        // block_owner is never expected to name them.
        for (int i = b.first; i < b.end; ++i)
          EXPECT_EQ(block_owner(n, size, i), rank) << n << " " << size << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace velunor
