// Views finishing in any order print in view order, each as early as it can.
#include "app/ordered_view_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <thread>

namespace velunor {
namespace {

// Reads the stream from its start and leaves it positioned at its end. The printer goes on writing
// to the same FILE* after each check, so its next block has to land behind the text already there.
std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fseek(f, 0, SEEK_END);
  return text;
}

// The text expected for one view. The tests write just the second line through log(view); the
// "pose N..." line in front has to come from the printer.
std::string block(int view) {
  return "pose " + std::to_string(view) + "...\n" + std::to_string(view) + " 1.000000\n";
}

TEST(OrderedViewPrinter, PrintsEachBlockOnceAllEarlierViewsAreDone) {
  struct Case {
    std::vector<int> order;
    std::vector<int> printed_after;  // blocks printed after each view_done
  };
  // In the last case view 2 finishes first and has to wait for 0 and 1: nothing is printed, then
  // block 0, then blocks 1 and 2 together, which makes 0, 1, 3, and 4 once view 3 is done.
  const std::vector<Case> cases = {
      {{0, 1, 2, 3}, {1, 2, 3, 4}},
      {{3, 2, 1, 0}, {0, 0, 0, 4}},
      {{1, 0, 3, 2}, {0, 2, 2, 4}},
      {{2, 0, 1, 3}, {0, 1, 3, 4}},
  };
  for (const Case& c : cases) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    OrderedViewPrinter printer(4, f);
    for (size_t k = 0; k < c.order.size(); ++k) {
      const int view = c.order[k];
      printer.log(view) = std::to_string(view) + " 1.000000\n";
      printer.view_done(view);
      EXPECT_EQ(printer.printed(), c.printed_after[k]) << "after view " << view;
      // What is printed is on the stream already, not in a buffer.
      std::string expected;
      for (int v = 0; v < c.printed_after[k]; ++v) expected += block(v);
      EXPECT_EQ(contents(f), expected);
    }
    std::fclose(f);
  }
}

TEST(OrderedViewPrinter, ThreadsInAnyOrderGiveTheSequentialText) {
  const int n = 64;
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    OrderedViewPrinter printer(n, f);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // Thread t takes every fourth entry of order from t on, so no two threads touch the same
      // view. t is copied because the loop changes it while earlier threads run.
      threads.emplace_back([&, t] {
        for (int k = t; k < n; k += 4) {
          const int view = order[k];
          printer.log(view) = std::to_string(view) + " 1.000000\n";
          printer.view_done(view);
        }
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(printer.printed(), n);
  }
  std::string expected;
  for (int v = 0; v < n; ++v) expected += block(v);
  EXPECT_EQ(contents(f), expected);
  std::fclose(f);
}

}  // namespace
}  // namespace velunor
