#pragma once
// Window-manager requests for window tests. Kept apart: X11's macros clash with Eigen.

namespace velunor::test {

// Sends the window manager's close request (WM_DELETE_WINDOW) to X window `window`, as a
// window's close button does. False when the display or Xlib is not available.
bool request_window_close(unsigned long window);

// A connection to the display held for a test's life. A virtual X server resets when its last
// client leaves, and refuses connections while it does: the constructor waits (up to 10 s)
// until the server takes one, and holding it keeps the server from resetting under the test.
class HeldDisplay {
 public:
  HeldDisplay();
  ~HeldDisplay();
  HeldDisplay(const HeldDisplay&) = delete;
  HeldDisplay& operator=(const HeldDisplay&) = delete;
  bool connected() const { return display_ != nullptr; }

 private:
  void* display_ = nullptr;
};

}  // namespace velunor::test
