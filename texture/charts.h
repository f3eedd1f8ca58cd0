#pragma once
// Charts: connected faces that take their texture from the same view.

#include <vector>

namespace velunor {

struct Chart {
  int view = -1;           // kNoView: a face no view sees, coloured from its vertices
  std::vector<int> faces;  // ascending
};

// The connected components of faces with equal labels (faces linked through `neighbours`),
// ordered by their first face. A face labelled kNoView is a chart of its own.
std::vector<Chart> charts_of(const std::vector<int>& labels,
                             const std::vector<std::vector<int>>& neighbours);

// The number of charts of `labels` whose view is not kNoView.
int count_view_charts(const std::vector<int>& labels,
                      const std::vector<std::vector<int>>& neighbours);

}  // namespace velunor
