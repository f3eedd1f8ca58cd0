/*
 * Grows each chart by a flood fill with an explicit stack, from the lowest face not yet taken,
 * which gives the charts their order. The count of view charts runs the same fill and skips faces
 * without a view.
 */
#include "texture/charts.h"

#include <algorithm>

#include "texture/view_labelling.h"

namespace velunor {

std::vector<Chart> charts_of(const std::vector<int>& labels,
                             const std::vector<std::vector<int>>& neighbours) {
  const int m = static_cast<int>(labels.size());
  std::vector<char> done(m, 0);
  std::vector<Chart> charts;
  std::vector<int> stack;
  for (int f = 0; f < m; ++f) {
    if (done[f]) continue;
    Chart chart;
    chart.view = labels[f];
    done[f] = 1;
    stack.assign(1, f);
    while (!stack.empty()) {
      const int g = stack.back();
      stack.pop_back();
      chart.faces.push_back(g);
      if (labels[g] == kNoView) continue;
      for (int h : neighbours[g])
        if (!done[h] && labels[h] == labels[g]) {
          // Marked when pushed, not when popped, so a face reached from two neighbours enters the
          // stack once.
          done[h] = 1;
          stack.push_back(h);
        }
    }
    std::sort(chart.faces.begin(), chart.faces.end());
    charts.push_back(std::move(chart));
  }
  return charts;
}

int count_view_charts(const std::vector<int>& labels,
                      const std::vector<std::vector<int>>& neighbours) {
  int n = 0;
  for (const Chart& c : charts_of(labels, neighbours)) n += c.view != kNoView;
  return n;
}

}  // namespace velunor
