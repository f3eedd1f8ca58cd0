/*
 * Shows the mesh in a GLFW window and redraws it in response to events. The public entry checks
 * its input, starts GLFW and opens the window, then hands over to a loop that uploads the mesh
 * once and draws frames until a close is requested. Input callbacks run inside the event wait and
 * change a state struct reached through the window's user pointer; the next frame reads its camera
 * and flags. GL objects are released while the context is current, before the window is destroyed
 * and GLFW is terminated.
 */
#include "view/viewer.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "view/gl_support.h"
#include "view/key_hint.h"
#include "view/mesh_drawer.h"
#include "view/viewer_camera.h"

namespace velunor {

namespace {

// File-wide because GLFW's error callback carries no user pointer; failure messages in run_viewer
// read it.
std::string last_glfw_error;

void record_glfw_error(int /*code*/, const char* description) {
  last_glfw_error = description != nullptr ? description : "unknown GLFW error";
}

enum class Drag { kNone, kOrbit, kPan };

// What the window's callbacks change between frames.
struct ViewerState {
  ViewCamera camera;
  // The starting view, kept unchanged so that 'Z' can copy it back over `camera`.
  ViewCamera home;
  bool wireframe = false;
  bool textured = false;
  Drag drag = Drag::kNone;
  double last_x = 0;
  double last_y = 0;
};

// Valid only while run_window has its state attached to the window; the pointer is not checked for
// null.
ViewerState& state_of(GLFWwindow* window) {
  return *static_cast<ViewerState*>(glfwGetWindowUserPointer(window));
}

void on_key(GLFWwindow* window, int key, int /*scancode*/, int action, int /*mods*/) {
  // This only raises the close flag; the loop in run_window sees it and leaves.
  if (key == GLFW_KEY_ESCAPE && action == GLFW_PRESS) glfwSetWindowShouldClose(window, GLFW_TRUE);
}

// Letters come as characters so that they follow the keyboard layout.
void on_char(GLFWwindow* window, unsigned int codepoint) {
  ViewerState& state = state_of(window);
  if (codepoint == 'l' || codepoint == 'L') state.wireframe = !state.wireframe;
  if (codepoint == 'z' || codepoint == 'Z') state.camera = state.home;
  if (codepoint == 't' || codepoint == 'T') state.textured = !state.textured;
}

void on_mouse_button(GLFWwindow* window, int button, int action, int /*mods*/) {
  ViewerState& state = state_of(window);
  // Releasing one button ends the drag even if another is still held.
  if (action == GLFW_RELEASE) {
    state.drag = Drag::kNone;
    return;
  }
  if (button == GLFW_MOUSE_BUTTON_LEFT) state.drag = Drag::kOrbit;
  else if (button == GLFW_MOUSE_BUTTON_RIGHT) state.drag = Drag::kPan;
}

void on_cursor(GLFWwindow* window, double x, double y) {
  ViewerState& state = state_of(window);
  const double dx = x - state.last_x, dy = y - state.last_y;
  // Tracked between drags too: asking for the position at a press may give a later one.
  state.last_x = x;
  state.last_y = y;
  if (state.drag == Drag::kNone) return;
  int width = 0, height = 0;
  // Window size, not framebuffer size: cursor positions are in screen coordinates too. Orbiting
  // 400 down in a window 800 high thus gives pi * 400 / 800, a quarter turn.
  glfwGetWindowSize(window, &width, &height);
  if (state.drag == Drag::kOrbit) orbit_view(state.camera, dx, dy, width, height);
  else pan_view(state.camera, dx, dy, width, height);
}

void on_scroll(GLFWwindow* window, double /*x_offset*/, double y_offset) {
  zoom_view(state_of(window).camera, y_offset);
}

// Draws `hint` (key_hint_image) at the window's lower left corner, over what is drawn.
void draw_key_hint(const cv::Mat& hint) {
  if (hint.empty()) return;
  GLint program = 0;
  // The program and depth test are saved and put back, so the hint leaves both as it found them.
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  const GLboolean depth_test = glIsEnabled(GL_DEPTH_TEST);
  glUseProgram(0);
  // Otherwise mesh depth already in the buffer could hide the hint.
  glDisable(GL_DEPTH_TEST);
  // Rows are tightly packed RGB bytes: 5 pixels take 15 bytes, where GL's default alignment of 4
  // would step 16 and skew the image.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glWindowPos2i(0, 0);
  glDrawPixels(hint.cols, hint.rows, GL_RGB, GL_UNSIGNED_BYTE, hint.data);
  if (depth_test) glEnable(GL_DEPTH_TEST);
  glUseProgram(static_cast<GLuint>(program));
}

// Draws until the window is closed; the window's context is current.
bool run_window(GLFWwindow* window, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                const Eigen::MatrixXd& C, const ViewerOptions& options, std::string& error) {
  if (!load_gl_functions(error)) return false;
  MeshDrawer drawer;
  if (!drawer.upload(V, F, C, error)) return false;
  if (options.texture != nullptr && !drawer.upload_texture(V, F, *options.texture, error)) {
    // The drawer's destructor frees nothing, so the mesh already uploaded must be released here.
    drawer.release();
    return false;
  }

  ViewerState state;
  state.textured = drawer.has_texture();
  state.home = state.camera = default_view_camera(V);
  // Seeds the last position, so the first cursor event measures its movement from here and not
  // from (0, 0).
  glfwGetCursorPos(window, &state.last_x, &state.last_y);
  // Set before the callbacks are installed, since most of them dereference it at once.
  glfwSetWindowUserPointer(window, &state);
  glfwSetKeyCallback(window, on_key);
  glfwSetCharCallback(window, on_char);
  glfwSetMouseButtonCallback(window, on_mouse_button);
  glfwSetCursorPosCallback(window, on_cursor);
  glfwSetScrollCallback(window, on_scroll);

  cv::Mat hint;
  int hint_width = 0;
  while (!glfwWindowShouldClose(window)) {
    int width = 0, height = 0;
    // Drawing needs pixels, which can differ from the window's screen coordinates on scaled
    // displays.
    glfwGetFramebufferSize(window, &width, &height);
    // A minimised window has no pixels to draw.
    if (width > 0 && height > 0) {
      glViewport(0, 0, width, height);
      drawer.draw(view_matrix(state.camera), projection_matrix(state.camera, width, height),
                  state.wireframe, state.textured);
      if (options.key_hint) {
        // The hint is rebuilt only when the width changes; starting from 0 forces it on the first
        // drawn frame.
        if (hint_width != width) {
          hint = key_hint_image(drawer.has_texture() ? kTexturedViewerKeys : kViewerKeys, width);
          hint_width = width;
        }
        draw_key_hint(hint);
      }
      if (options.on_frame) {
        // Read before the swap, after which the back buffer's contents are undefined; the frame
        // includes the key hint.
        glReadBuffer(GL_BACK);
        if (!options.on_frame(read_framebuffer_bgr(width, height)))
          glfwSetWindowShouldClose(window, GLFW_TRUE);
      }
      glfwSwapBuffers(window);
    }
    // `on_frame` may just have asked to close; without this test the wait below would block until
    // another event came.
    if (glfwWindowShouldClose(window)) break;
    // Nothing moves by itself: redraw only when something happened.
    glfwWaitEvents();
  }
  drawer.release();
  // `state` is a local about to go out of scope, so the window must not keep its address.
  glfwSetWindowUserPointer(window, nullptr);
  return true;
}

}  // namespace

bool run_viewer(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& C,
                const std::string& title, std::string& error) {
  return run_viewer(V, F, C, title, ViewerOptions{}, error);
}

bool run_viewer(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& C,
                const std::string& title, const ViewerOptions& options, std::string& error) {
  // Input is checked before GLFW starts, so these failures have nothing to clean up.
  if (!check_view_mesh(V, F, C, error) ||
      (options.texture != nullptr && !check_mesh_texture(*options.texture, F.rows(), error))) {
    error = "viewer: " + error;
    return false;
  }
  // Cleared so that a message from an earlier run cannot appear in this one's error.
  last_glfw_error.clear();
  glfwSetErrorCallback(record_glfw_error);
  if (glfwInit() != GLFW_TRUE) {
    error = "viewer: cannot initialise GLFW: " + last_glfw_error;
    return false;
  }
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  // Shown once it is where it belongs.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
  glfwWindowHint(GLFW_DEPTH_BITS, 24);
  glfwWindowHint(GLFW_SAMPLES, 4);
  // A size that is not positive falls back per dimension: width 0 and height 600 open 1280 x 600.
  GLFWwindow* window = glfwCreateWindow(options.width > 0 ? options.width : 1280,
                                        options.height > 0 ? options.height : 800, title.c_str(),
                                        nullptr, nullptr);
  if (window == nullptr) {
    error = "viewer: cannot open the window \"" + title + "\": " + last_glfw_error;
    glfwTerminate();
    return false;
  }
  // A negative value in either coordinate leaves the placement to the system.
  if (options.x >= 0 && options.y >= 0) glfwSetWindowPos(window, options.x, options.y);
  glfwShowWindow(window);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  // Success and failure share the teardown below; run_window has released its GL objects by then,
  // while the context was still current.
  const bool ok = run_window(window, V, F, C, options, error);
  if (!ok) error = "viewer: " + error;
  glfwMakeContextCurrent(nullptr);
  glfwDestroyWindow(window);
  glfwTerminate();
  return ok;
}

}  // namespace velunor
