/*
 * Fills one page per round: all rectangles still left are offered to an empty page, the packed
 * ones take that page's number and the others wait for the next round. Oversized or empty sizes
 * are left out first and keep page -1, as they could otherwise keep the loop running for good.
 */
#include "texture/atlas_packing.h"

#define STB_RECT_PACK_IMPLEMENTATION
#include <stb_rect_pack.h>

namespace velunor {

std::vector<PackedRect> pack_rectangles(const std::vector<cv::Size>& sizes, int side, int& pages) {
  std::vector<PackedRect> placed(sizes.size());
  std::vector<stbrp_rect> left;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i].width > side || sizes[i].height > side || sizes[i].width <= 0 ||
        sizes[i].height <= 0)
      continue;
    stbrp_rect r{};
    // The id leads back to the index in `sizes`, as positions in `left` shift when rectangles are
    // skipped or placed.
    r.id = static_cast<int>(i);
    r.w = sizes[i].width;
    r.h = sizes[i].height;
    left.push_back(r);
  }
  pages = 0;
  std::vector<stbrp_node> nodes(side);
  while (!left.empty()) {
    stbrp_context context;
    stbrp_init_target(&context, side, side, nodes.data(), side);
    stbrp_pack_rects(&context, left.data(), static_cast<int>(left.size()));
    std::vector<stbrp_rect> rest;
    for (const stbrp_rect& r : left) {
      if (!r.was_packed) {
        rest.push_back(r);
        continue;
      }
      placed[r.id] = {pages, r.x, r.y};
    }
    ++pages;
    left.swap(rest);
  }
  return placed;
}

}  // namespace velunor
