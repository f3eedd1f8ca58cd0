#pragma once
// A framebuffer object with an RGBA8 colour and a 24-bit depth renderbuffer: the render
// target when there is no window, or when the window does not fit on the screen.

#include <string>

namespace velunor {

struct OffscreenTarget {
  unsigned int framebuffer = 0;
  unsigned int color = 0;
  unsigned int depth = 0;
  int width = 0;
  int height = 0;
};

// Creates and binds a width x height target on the current context. False with `error`
// when the framebuffer is incomplete (the objects are released again).
bool create_offscreen_target(int width, int height, OffscreenTarget& target, std::string& error);

// Binds the target for drawing and reading.
void bind_offscreen_target(const OffscreenTarget& target);

// Releases the target's objects on the current context.
void destroy_offscreen_target(OffscreenTarget& target);

// Copies the target's colour into the default framebuffer's back buffer, scaled to
// shown_width x shown_height (the target's own size when either is 0), at the lower left.
void blit_to_back_buffer(const OffscreenTarget& target, int shown_width = 0, int shown_height = 0);

}  // namespace velunor
