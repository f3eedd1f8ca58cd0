/*
 * Renders one still of the mesh on the caller's current context and reads it back as an image.
 * Size, mesh and context limits are checked before anything is bound; then the bindings are saved,
 * a target is created, and the mesh is uploaded, drawn and read. Once the target exists, success
 * and failure both free the drawer and then the target, and the guard's destructor restores the
 * bindings last.
 */
#include <GL/glew.h>

#include "render/offscreen_target.h"
#include "view/gl_support.h"
#include "view/mesh_drawer.h"
#include "view/viewer.h"
#include "view/viewer_camera.h"

namespace velunor {

namespace {

// Puts back the caller's framebuffer bindings and viewport: depth rendering may be drawing
// into a framebuffer of its own.
class BindingGuard {
 public:
  // Draw and read framebuffers are saved separately because GL lets them differ.
  BindingGuard() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_binding_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_binding_);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer_binding_);
    glGetIntegerv(GL_VIEWPORT, viewport_);
  }
  ~BindingGuard() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_binding_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_binding_));
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(renderbuffer_binding_));
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
  }
  // A copy would restore the bindings a second time, at the wrong moment.
  BindingGuard(const BindingGuard&) = delete;
  BindingGuard& operator=(const BindingGuard&) = delete;

 private:
  GLint draw_binding_ = 0;
  GLint read_binding_ = 0;
  GLint renderbuffer_binding_ = 0;
  GLint viewport_[4] = {0, 0, 0, 0};
};

}  // namespace

bool render_preview(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& C,
                    int width, int height, cv::Mat& image, std::string& error,
                    const MeshTexture* texture) {
  if (width <= 0 || height <= 0) {
    error = "preview: image size " + std::to_string(width) + " x " + std::to_string(height) +
            " is not positive";
    return false;
  }
  // The mesh check comes first, so a bad mesh fails without touching GL; the GL calls below need
  // the functions loaded here.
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

  // Must precede the target's creation, so that the caller's bindings are the ones recorded.
  const BindingGuard guard;
  OffscreenTarget target;
  if (!create_offscreen_target(width, height, target, error)) {
    error = "preview: " + error;
    return false;
  }
  glViewport(0, 0, width, height);
  MeshDrawer drawer;
  // Without a texture the mesh upload alone decides; `image` is written only when this is true.
  const bool uploaded = drawer.upload(V, F, C, error) &&
                        (texture == nullptr || drawer.upload_texture(V, F, *texture, error));
  if (uploaded) {
    const ViewCamera camera = default_view_camera(V);
    drawer.draw(view_matrix(camera), projection_matrix(camera, width, height), false,
                texture != nullptr);
    // The pixels live in the offscreen target, so they are read before it is destroyed.
    image = read_framebuffer_bgr(width, height);
    drawer.release();
  } else {
    drawer.release();
    error = "preview: " + error;
  }
  destroy_offscreen_target(target);
  return uploaded;
}

}  // namespace velunor
