// The GLUT window "RenderDepth": opened once per process, its context stays current.

#include <GL/freeglut.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

#include "render/offscreen_target.h"
#include "render/render_context.h"

namespace velunor {
namespace {

// Process-wide: the window exists once and is never closed.
struct RenderWindow {
  bool open = false;
  int id = 0;
  bool offscreen = false;
  OffscreenTarget target;
  int shown_width = 0, shown_height = 0;  // the window's size when it shows the render scaled
  std::string renderer;  // GL_RENDERER of the window's context
};

RenderWindow& render_window() {
  static RenderWindow window;
  return window;
}

class WindowContext : public RenderContext {
 public:
  explicit WindowContext(const std::string& renderer) { renderer_ = renderer; }
  void swap_buffers() override {
    RenderWindow& window = render_window();
    if (window.offscreen) blit_to_back_buffer(window.target, window.shown_width, window.shown_height);
    glutSwapBuffers();
  }
  bool is_headless() const override { return false; }
  void make_current() override {
    RenderWindow& window = render_window();
    glutSetWindow(window.id);
    if (window.offscreen) {
      bind_offscreen_target(window.target);
    } else {
      glDrawBuffer(GL_BACK);
      glReadBuffer(GL_BACK);
    }
  }
  // GLUT's window stays with the thread that made it.
  void release_current() override {}
};

}  // namespace

bool can_open_display() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0') return false;
  // The probe's connection stays open for the life of the process: an X server that resets
  // when its last client leaves (a fresh Xvfb) would otherwise refuse the window that follows.
  static Display* probe = nullptr;
  if (probe != nullptr) return true;
  probe = XOpenDisplay(name);
  return probe != nullptr;
}

void init_render_window(int argc, char** argv, int x, int y, int width, int height) {
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_DEPTH);
  glutInitWindowPosition(x, y);
  glutInitWindowSize(width, height);
  glutCreateWindow(argv[0]);
  init_gl_state();
}

std::unique_ptr<RenderContext> create_window_context(int width, int height) {
  return create_window_context(width, height, 10, 10, width, height);
}

bool screen_size(int& width, int& height) {
  if (!can_open_display()) return false;
  Display* display = XOpenDisplay(std::getenv("DISPLAY"));
  if (display == nullptr) return false;
  width = DisplayWidth(display, DefaultScreen(display));
  height = DisplayHeight(display, DefaultScreen(display));
  XCloseDisplay(display);
  return true;
}

std::unique_ptr<RenderContext> create_window_context(int width, int height, int x, int y,
                                                     int shown_width, int shown_height) {
  RenderWindow& window = render_window();
  if (!window.open) {
    static char title[] = "RenderDepth";
    char* argv[] = {title, nullptr};
    init_render_window(1, argv, x, y, shown_width, shown_height);
    window.open = true;
    window.id = glutGetWindow();
    window.renderer = current_gl_renderer();
    // Pixels of a window larger than the screen may be discarded, and a window smaller than
    // the render cannot hold it: render offscreen then, and show the render scaled.
    const bool scaled = shown_width != width || shown_height != height;
    if (scaled || glutGet(GLUT_SCREEN_WIDTH) < width || glutGet(GLUT_SCREEN_HEIGHT) < height) {
      std::string error;
      window.offscreen = create_offscreen_target(width, height, window.target, error);
      if (window.offscreen && scaled) {
        window.shown_width = shown_width;
        window.shown_height = shown_height;
      }
      if (!window.offscreen) {
        std::fprintf(stderr, "RenderDepth: %s; rendering into the window\n", error.c_str());
      }
    }
  }
  auto context = std::make_unique<WindowContext>(window.renderer);
  context->make_current();
  return context;
}

}  // namespace velunor
