#pragma once
// The GL context that depth rendering runs on: the GLUT window "RenderDepth" on a display,
// or an EGL offscreen context when headless. Nothing above this interface knows which.

#include <memory>
#include <string>

namespace velunor {

class RenderContext {
 public:
  virtual ~RenderContext() = default;
  // Shows the last depth render in the window; does nothing headless.
  virtual void swap_buffers() = 0;
  virtual bool is_headless() const = 0;
  // Makes the context current on the calling thread and binds its render target (the
  // window's back buffer or the offscreen framebuffer), e.g. after other code bound its own.
  virtual void make_current() = 0;
  // Leaves the calling thread without a current context, so that another thread may make
  // this one current.
  virtual void release_current() = 0;
  // The driver's GL_RENDERER text (e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"), read once when the
  // context was made; empty when the driver gave none.
  const std::string& renderer() const { return renderer_; }

 protected:
  std::string renderer_;
};

// GL_RENDERER of the context current on the calling thread; empty when there is none.
std::string current_gl_renderer();

// True when an X display can be opened (DISPLAY set and reachable).
bool can_open_display();

// Opens the window "RenderDepth" at (10, 10), width x height, once per process: a second
// call opens no second window and returns a context for the existing one. The context is
// current on the calling thread, with the initial GL state of init_gl_state(). When the
// screen is smaller than width x height, rendering goes to an offscreen framebuffer of that
// size instead, so that no pixel is lost off screen. Needs a display (can_open_display()).
std::unique_ptr<RenderContext> create_window_context(int width, int height);
// As above, with the window at (x, y) on the screen and shown_width x shown_height large.
// When that is not the render's size, rendering goes to an offscreen framebuffer of
// width x height, shown scaled into the window.
std::unique_ptr<RenderContext> create_window_context(int width, int height, int x, int y,
                                                     int shown_width, int shown_height);

// The size of the display's default screen, in pixels; false when no display opens.
bool screen_size(int& width, int& height);

// EGL offscreen context (desktop OpenGL, compatibility profile) made current on the calling
// thread, with a width x height framebuffer bound and the initial GL state. nullptr and
// `error` on failure. Needs no display.
std::unique_ptr<RenderContext> create_headless_context(int width, int height, std::string& error);

// GLUT set-up: glutInit, double-buffered RGBA with depth, position, size, window titled argv[0],
// then init_gl_state().
void init_render_window(int argc, char** argv, int x, int y, int width, int height);

// Clear colour 0, clear depth 1, grey current colour, smooth shading, material and light
// values (lighting stays off), GL_LESS depth test enabled.
void init_gl_state();

}  // namespace velunor
