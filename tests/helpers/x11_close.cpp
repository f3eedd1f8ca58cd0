/*
 * Asks an X window to close, and holds a display connection open for as long as a test needs it,
 * calling Xlib through pointers looked up at run time. The close request opens a connection of its
 * own, sends one client message and disconnects, so it does not depend on the held connection.
 */
#include "helpers/x11_close.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <chrono>
#include <thread>

namespace velunor::test {

// Xlib is already loaded with GLFW; its functions are looked up so that the test needs no
// link flags of its own.
bool request_window_close(unsigned long window) {
  using OpenDisplay = Display* (*)(const char*);
  using InternAtom = Atom (*)(Display*, const char*, Bool);
  using SendEvent = Status (*)(Display*, Window, Bool, long, XEvent*);
  using DisplayCall = int (*)(Display*);
  const auto open_display = reinterpret_cast<OpenDisplay>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
  const auto intern_atom = reinterpret_cast<InternAtom>(dlsym(RTLD_DEFAULT, "XInternAtom"));
  const auto send_event = reinterpret_cast<SendEvent>(dlsym(RTLD_DEFAULT, "XSendEvent"));
  const auto flush = reinterpret_cast<DisplayCall>(dlsym(RTLD_DEFAULT, "XFlush"));
  const auto close_display = reinterpret_cast<DisplayCall>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
  // Checked before connecting, so this early return leaves no display to close.
  if (!open_display || !intern_atom || !send_event || !flush || !close_display) return false;
  Display* display = open_display(nullptr);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = intern_atom(display, "WM_PROTOCOLS", False);
  // Format 32 means the data is read as longs: the protocol atom in l[0], the timestamp in l[1].
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(intern_atom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // A nonzero status means the event could be encoded, not that the window has received or obeyed
  // it.
  const bool sent = send_event(display, window, False, NoEventMask, &event) != 0;
  flush(display);
  close_display(display);
  return sent;
}

HeldDisplay::HeldDisplay() {
  using OpenDisplay = Display* (*)(const char*);
  const auto open_display = reinterpret_cast<OpenDisplay>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
  if (!open_display) return;
  // 200 tries with a 50 ms pause after each failure make up the 10 s. If all fail, display_ stays
  // null and connected() returns false.
  for (int attempt = 0; attempt < 200 && display_ == nullptr; ++attempt) {
    display_ = open_display(nullptr);
    if (display_ == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

HeldDisplay::~HeldDisplay() {
  using DisplayCall = int (*)(Display*);
  const auto close_display = reinterpret_cast<DisplayCall>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
  if (display_ != nullptr && close_display) close_display(static_cast<Display*>(display_));
}

}  // namespace velunor::test
