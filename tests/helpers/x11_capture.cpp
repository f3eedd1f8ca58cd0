#include "helpers/x11_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velunor::test {
namespace {

// A window can be unmapped or resized between the attribute query and the read; the read then
// fails with an X error, which must not end the test.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

cv::Mat capture_window(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  XErrorHandler previous = XSetErrorHandler(ignore_x_error);
  cv::Mat image;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) &&
      attributes.map_state == IsViewable && attributes.width > 0 && attributes.height > 0) {
    XImage* x = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes,
                          ZPixmap);
    if (x != nullptr) {
      image.create(attributes.height, attributes.width, CV_8UC3);
      for (int r = 0; r < attributes.height; ++r)
        for (int c = 0; c < attributes.width; ++c) {
          const unsigned long p = XGetPixel(x, c, r);
          image.at<cv::Vec3b>(r, c) = cv::Vec3b(p & 0xff, (p >> 8) & 0xff, (p >> 16) & 0xff);
        }
      XDestroyImage(x);
    }
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return image;
}

}  // namespace velunor::test
