// Framebuffer objects through the GL 3.0 entry points that libGL exports.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "render/offscreen_target.h"

namespace velunor {

bool create_offscreen_target(int width, int height, OffscreenTarget& target, std::string& error) {
  // Earlier handles are forgotten, not deleted, so pass a target that holds no live objects. A
  // context must be current.
  target = OffscreenTarget{};
  if (width <= 0 || height <= 0) {
    error = "render target size " + std::to_string(width) + " x " + std::to_string(height) +
            " is not positive";
    return false;
  }
  target.width = width;
  target.height = height;
  glGenFramebuffers(1, &target.framebuffer);
  glGenRenderbuffers(1, &target.color);
  glGenRenderbuffers(1, &target.depth);
  glBindRenderbuffer(GL_RENDERBUFFER, target.color);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, target.depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  // Unbinding keeps the storage; the attachments below refer to the renderbuffers by name.
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target.color);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, target.depth);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    error = "offscreen framebuffer of " + std::to_string(width) + " x " + std::to_string(height) +
            " is incomplete (status " + std::to_string(status) + ")";
    // The default framebuffer is bound before the deletion, which also resets the target, so
    // destroying it again does nothing.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    destroy_offscreen_target(target);
    return false;
  }
  bind_offscreen_target(target);
  return true;
}

void bind_offscreen_target(const OffscreenTarget& target) {
  // GL_FRAMEBUFFER sets the draw and the read binding together, which undoes the split made by
  // blit_to_back_buffer.
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
}

void destroy_offscreen_target(OffscreenTarget& target) {
  if (target.framebuffer != 0) glDeleteFramebuffers(1, &target.framebuffer);
  if (target.color != 0) glDeleteRenderbuffers(1, &target.color);
  if (target.depth != 0) glDeleteRenderbuffers(1, &target.depth);
  // Zeroed handles make a repeated call harmless.
  target = OffscreenTarget{};
}

void blit_to_back_buffer(const OffscreenTarget& target, int shown_width, int shown_height) {
  // Both shown sizes must be positive to scale: 960 x 540 shrinks a 1920 x 1080 target with linear
  // filtering, while 960 x 0 copies it pixel for pixel.
  const bool scaled = shown_width > 0 && shown_height > 0 &&
                      (shown_width != target.width || shown_height != target.height);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDrawBuffer(GL_BACK);
  glBlitFramebuffer(0, 0, target.width, target.height, 0, 0,
                    scaled ? shown_width : target.width, scaled ? shown_height : target.height,
                    GL_COLOR_BUFFER_BIT, scaled ? GL_LINEAR : GL_NEAREST);
  // Later renders and depth reads must use the target again, not the window.
  bind_offscreen_target(target);
}

}  // namespace velunor
