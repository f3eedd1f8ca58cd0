#pragma once
// Where the three windows of a run on a display go: side by side within the screen, none
// larger than it, so that each is seen whole and none hides another.

namespace velunor {

// A window's place, screen coordinates of its top-left corner and size, in pixels.
struct WindowRect {
  int x = 0, y = 0;
  int width = 0, height = 0;
};

struct WindowLayout {
  WindowRect render;  // "RenderDepth": the depth render, shown scaled when it does not fit
  WindowRect image;   // "img": a view's photograph with its overlay, scaled, aspect kept
  WindowRect viewer;  // "Velunor": the result, opened when the iterations are done
};

// The windows on a screen of screen_width x screen_height for photographs (and depth
// renders) of image_width x image_height: the depth render and the photograph share the top
// half, left and right, each scaled down (never up) with its aspect kept to fit its half;
// the viewer takes the width of the screen below them, at most viewer_width x viewer_height.
// `title_bar` is left free above each window for its decoration. All sizes are positive.
WindowLayout window_layout(int screen_width, int screen_height, int image_width,
                           int image_height, int viewer_width = 1280, int viewer_height = 800,
                           int title_bar = 0);

}  // namespace velunor
