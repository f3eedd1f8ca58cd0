#pragma once
// Rectangles packed into square pages.

#include <opencv2/core.hpp>
#include <vector>

namespace velunor {

// Where a rectangle went: its page and top-left texel.
struct PackedRect {
  int page = -1;
  int x = 0, y = 0;
};

// Packs rectangles of `sizes` (texels) into pages of side `side` with stb_rect_pack (skyline,
// largest first), opening a new page for what the last one cannot take. A rectangle larger
// than a page gets page -1. `pages` receives the number of pages used.
std::vector<PackedRect> pack_rectangles(const std::vector<cv::Size>& sizes, int side, int& pages);

}  // namespace velunor
