#pragma once
// The line at the foot of the viewer that tells its keys, drawn into the window.

#include <opencv2/core.hpp>
#include <string>

namespace velunor {

// The viewer's keys and mouse, in one line.
inline constexpr const char* kViewerKeys =
    "drag: orbit | right-drag: pan | wheel: zoom | L: lines | Z: reset | Esc: quit";
// The same with a texture to show.
inline constexpr const char* kTexturedViewerKeys =
    "drag: orbit | right-drag: pan | wheel: zoom | L: lines | T: texture | Z: reset | Esc: quit";

// `text` as light grey letters on the viewer's background (0, 0, 0.1), CV_8UC3
// red-green-blue, bottom row first as glDrawPixels takes it, at most max_width pixels wide
// (the letters shrink to fit). Empty when max_width is too small for legible letters.
cv::Mat key_hint_image(const std::string& text, int max_width);

}  // namespace velunor
