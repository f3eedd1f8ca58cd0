#include "app/window_layout.h"

#include <algorithm>

namespace velunor {
namespace {

// width x height scaled down, aspect kept, to fit into box_width x box_height; at least 1 x 1.
WindowRect fit(int width, int height, int box_width, int box_height) {
  const double scale = std::min({1.0, static_cast<double>(box_width) / width,
                                 static_cast<double>(box_height) / height});
  WindowRect r;
  r.width = std::max(1, static_cast<int>(width * scale));
  r.height = std::max(1, static_cast<int>(height * scale));
  return r;
}

}  // namespace

WindowLayout window_layout(int screen_width, int screen_height, int image_width,
                           int image_height, int viewer_width, int viewer_height, int title_bar) {
  WindowLayout layout;
  const int half_width = std::max(1, screen_width / 2);
  // The lower half of the screen is the viewer's.
  const int top_height = std::max(1, screen_height / 2 - title_bar);
  layout.render = fit(image_width, image_height, half_width, top_height);
  layout.render.x = 0;
  layout.render.y = title_bar;
  layout.image = fit(image_width, image_height, half_width, top_height);
  layout.image.x = half_width;
  layout.image.y = title_bar;

  const int below = title_bar + std::max(layout.render.height, layout.image.height);
  layout.viewer.x = 0;
  layout.viewer.y = below + title_bar;
  layout.viewer.width = std::max(1, std::min(viewer_width, screen_width));
  layout.viewer.height = std::max(1, std::min(viewer_height, screen_height - layout.viewer.y));
  return layout;
}

}  // namespace velunor
