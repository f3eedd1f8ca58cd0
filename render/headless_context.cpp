// EGL offscreen context on Mesa (llvmpipe when there is no GPU): no window, no display.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <utility>
#include <vector>

#include "render/offscreen_target.h"
#include "render/render_context.h"

namespace velunor {
namespace {

// Owns the context, the optional pbuffer surface and the framebuffer target, but not the display,
// which it merely uses.
class HeadlessContext : public RenderContext {
 public:
  HeadlessContext(EGLDisplay display, EGLContext context, EGLSurface surface)
      : display_(display), context_(context), surface_(surface) {}

  ~HeadlessContext() override {
    // GL objects can be deleted only while their context is current on this thread, so the target
    // goes before the context is unbound. Otherwise the objects go with the context, which shares
    // them with no other.
    if (eglGetCurrentContext() == context_) {
      destroy_offscreen_target(target_);
      // EGL postpones destroying a context that is still current, so it is unbound first.
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    eglDestroyContext(display_, context_);
    // The display stays initialised: other contexts of this process may still use it.
  }

  void swap_buffers() override {}
  bool is_headless() const override { return true; }
  void make_current() override {
    // On a surfaceless display surface_ is EGL_NO_SURFACE, which is valid there. The framebuffer
    // is bound afterwards because binding acts on the current context.
    eglMakeCurrent(display_, surface_, surface_, context_);
    bind_offscreen_target(target_);
  }

  void release_current() override {
    // A context can be current on one thread at a time, so the owning thread must call this before
    // another takes over.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }

  OffscreenTarget& target() { return target_; }
  void set_renderer(std::string renderer) { renderer_ = std::move(renderer); }

 private:
  EGLDisplay display_;
  EGLContext context_;
  EGLSurface surface_;
  OffscreenTarget target_;
};

bool has_extension(const char* list, const std::string& name) {
  if (list == nullptr) return false;
  // Spaces around both strings make only whole names match: a search for EGL_EXT_platform does not
  // hit EGL_EXT_platform_device.
  const std::string all = std::string(" ") + list + " ";
  return all.find(" " + name + " ") != std::string::npos;
}

// Surfaceless Mesa first (needs neither a display nor a GPU), then the device platform,
// then the default display.
EGLDisplay open_display() {
  // Client extensions can be queried before a display exists. A null answer counts as having none,
  // which leads to the default display below.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (has_extension(client, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                               nullptr);
    if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
  }
  if (has_extension(client, "EGL_EXT_platform_device")) {
    auto query_devices =
        reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    // At most eight devices are tried, in the driver's order, and the first that initialises wins.
    EGLDeviceEXT devices[8];
    EGLint count = 0;
    if (query_devices != nullptr && query_devices(8, devices, &count)) {
      for (EGLint i = 0; i < count; ++i) {
        EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
        if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
      }
    }
  }
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
  return EGL_NO_DISPLAY;
}

// The colour and depth sizes are minimums, and the first match is taken. A surface_type of 0
// demands no surface kind.
bool choose_config(EGLDisplay display, EGLint surface_type, EGLConfig& config) {
  const EGLint attributes[] = {EGL_SURFACE_TYPE, surface_type,
                               EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                               EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                               EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 24,
                               EGL_NONE};
  EGLint count = 0;
  // The call also succeeds when nothing matches, so the count has to be tested as well.
  return eglChooseConfig(display, attributes, &config, 1, &count) && count > 0;
}

}  // namespace

std::unique_ptr<RenderContext> create_headless_context(int width, int height, std::string& error) {
  if (width <= 0 || height <= 0) {
    error = "headless render size " + std::to_string(width) + " x " + std::to_string(height) +
            " is not positive";
    return nullptr;
  }
  EGLDisplay display = open_display();
  if (display == EGL_NO_DISPLAY) {
    error = "no EGL display could be initialised (EGL error " + std::to_string(eglGetError()) + ")";
    return nullptr;
  }
  // The bound API is per thread and defaults to OpenGL ES, so this must come before
  // eglCreateContext.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    error = "EGL has no desktop OpenGL";
    return nullptr;
  }
  const bool surfaceless =
      has_extension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
  EGLConfig config = nullptr;
  // A configuration without pbuffer support will do only if the context can be current without a
  // surface.
  if (!choose_config(display, EGL_PBUFFER_BIT, config) &&
      !(surfaceless && choose_config(display, 0, config))) {
    error = "no EGL configuration with RGBA8 and a 24-bit depth buffer for desktop OpenGL";
    return nullptr;
  }
  // No profile attributes: Mesa then gives a compatibility context with the fixed pipeline.
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT) {
    error = "EGL context creation failed (EGL error " + std::to_string(eglGetError()) + ")";
    return nullptr;
  }
  EGLSurface surface = EGL_NO_SURFACE;
  // Drawing goes to the framebuffer object, so the pbuffer serves only to make the context current
  // where EGL insists on a surface.
  if (!surfaceless) {
    const EGLint pbuffer[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    surface = eglCreatePbufferSurface(display, config, pbuffer);
  }
  if (!eglMakeCurrent(display, surface, surface, context)) {
    error = "EGL context could not be made current (EGL error " + std::to_string(eglGetError()) +
            ")";
    // No object owns these handles yet, so they are released by hand.
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    eglDestroyContext(display, context);
    return nullptr;
  }
  // From here on the result owns the handles, and the early return below releases them through its
  // destructor.
  auto result = std::make_unique<HeadlessContext>(display, context, surface);
  // The text must be read while the context is current; renderer() later returns this copy on any
  // thread.
  result->set_renderer(current_gl_renderer());
  if (!create_offscreen_target(width, height, result->target(), error)) return nullptr;
  // The viewport and the initial state belong to the context, so each new one needs them set while
  // it is current.
  glViewport(0, 0, width, height);
  init_gl_state();
  return result;
}

}  // namespace velunor
