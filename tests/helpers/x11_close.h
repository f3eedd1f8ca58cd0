#pragma once
// Window-manager requests for window tests. Kept apart: X11's macros clash with Eigen.

namespace velunor::test {

// Sends the window manager's close request (WM_DELETE_WINDOW) to X window `window`, as a
// window's close button does. False when the display or Xlib is not available.
bool request_window_close(unsigned long window);

}  // namespace velunor::test
