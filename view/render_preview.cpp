#include <GL/glew.h>

#include "view/gl_support.h"
#include "view/mesh_drawer.h"
#include "view/viewer.h"
#include "view/viewer_camera.h"

namespace velunor {

namespace {

// An offscreen colour + depth target of a fixed size; the caller's bindings come back on exit.
class OffscreenTarget {
 public:
  OffscreenTarget() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_binding_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_binding_);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer_binding_);
    glGetIntegerv(GL_VIEWPORT, viewport_);
  }
  ~OffscreenTarget() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_binding_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_binding_));
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(renderbuffer_binding_));
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
    if (renderbuffers_[0] != 0) glDeleteRenderbuffers(2, renderbuffers_);
  }
  OffscreenTarget(const OffscreenTarget&) = delete;
  OffscreenTarget& operator=(const OffscreenTarget&) = delete;

  // Creates and binds the target for drawing and reading, with a matching viewport.
  bool create(int width, int height, std::string& error) {
    glGetError();  // start from a clean error state
    glGenRenderbuffers(2, renderbuffers_);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers_[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers_[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              renderbuffers_[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              renderbuffers_[1]);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    const GLenum gl_error = glGetError();
    if (status != GL_FRAMEBUFFER_COMPLETE || gl_error != GL_NO_ERROR) {
      error = "cannot create a " + std::to_string(width) + " x " + std::to_string(height) +
              " offscreen framebuffer";
      return false;
    }
    glViewport(0, 0, width, height);
    return true;
  }

 private:
  GLint draw_binding_ = 0;
  GLint read_binding_ = 0;
  GLint renderbuffer_binding_ = 0;
  GLint viewport_[4] = {0, 0, 0, 0};
  GLuint framebuffer_ = 0;
  GLuint renderbuffers_[2] = {0, 0};
};

}  // namespace

bool render_preview(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& C,
                    int width, int height, cv::Mat& image, std::string& error) {
  if (width <= 0 || height <= 0) {
    error = "preview: image size " + std::to_string(width) + " x " + std::to_string(height) +
            " is not positive";
    return false;
  }
  if (!check_view_mesh(V, F, C, error) || !load_gl_functions(error)) {
    error = "preview: " + error;
    return false;
  }
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &max_size);
  if (width > max_size || height > max_size) {
    error = "preview: image size " + std::to_string(width) + " x " + std::to_string(height) +
            " exceeds the largest render target (" + std::to_string(max_size) + ")";
    return false;
  }

  OffscreenTarget target;
  if (!target.create(width, height, error)) {
    error = "preview: " + error;
    return false;
  }
  MeshDrawer drawer;
  if (!drawer.upload(V, F, C, error)) {
    error = "preview: " + error;
    return false;
  }
  const ViewCamera camera = default_view_camera(V);
  drawer.draw(view_matrix(camera), projection_matrix(camera, width, height), false);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  image = read_framebuffer_bgr(width, height);
  drawer.release();
  return true;
}

}  // namespace velunor
