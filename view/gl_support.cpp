#include "view/gl_support.h"

#include <GL/glew.h>

#include <opencv2/core.hpp>

namespace velunor {

bool load_gl_functions(std::string& error) {
  // Without a current context GL calls are no-ops through the dispatch library.
  if (glGetString(GL_VERSION) == nullptr) {
    error = "no OpenGL context is current";
    return false;
  }
  glewExperimental = GL_TRUE;
  const GLenum status = glewInit();
  // Debian's GLEW is built for GLX: under an EGL-only context it loads the GL entry points and
  // then reports the missing GLX display, which the viewer does not need.
  if (status != GLEW_OK && status != GLEW_ERROR_NO_GLX_DISPLAY) {
    error = std::string("cannot load OpenGL functions: ") +
            reinterpret_cast<const char*>(glewGetErrorString(status));
    return false;
  }
  if (glCreateShader == nullptr || glGenBuffers == nullptr || glGenFramebuffers == nullptr ||
      glVertexAttribPointer == nullptr) {
    error = std::string("OpenGL ") + reinterpret_cast<const char*>(glGetString(GL_VERSION)) +
            " lacks shaders, vertex buffers or framebuffer objects";
    return false;
  }
  return true;
}

cv::Mat read_framebuffer_bgr(int width, int height) {
  cv::Mat image(height, width, CV_8UC3);
  GLint alignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_BGR, GL_UNSIGNED_BYTE, image.data);
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  // GL's first row is the bottom one.
  cv::flip(image, image, 0);
  return image;
}

}  // namespace velunor
