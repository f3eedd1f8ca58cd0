// Depth render of the mesh from one pinhole camera and the read-back of its depth buffer.

#define GL_GLEXT_PROTOTYPES 1
#include "render/depth_renderer.h"

#include <GL/gl.h>
#include <GL/glext.h>

namespace velunor {

// The last row makes clip w = -z, so the camera looks along negative z here. After the division, z
// = -z_near lands on depth -1 and z = -z_far on +1; the planes must differ and the size must not
// be 0. With W = 640 and cx = 330 the x offset term is -0.03125, which puts the optical axis at
// +0.03125, that is window x = 330. The y term has the opposite sign because cy counts from the
// top row and GL from the bottom.
Eigen::Matrix4d projection_from_intrinsics(const Intrinsics& intrinsics, double skew, double z_near,
                                           double z_far, int width, int height) {
  const double fx = intrinsics.fx, fy = intrinsics.fy, cx = intrinsics.cx, cy = intrinsics.cy;
  const double W = width;
  const double H = height;
  const double n = z_near;
  const double f = z_far;
  Eigen::Matrix4d pm;
  pm << 2 * fx / W, -2 * skew / W, (W - 2 * cx) / W, 0,  //
      0, 2 * fy / H, (2 * cy - H) / H, 0,                //
      0, 0, (-f - n) / (f - n), -2 * f * n / (f - n),    //
      0, 0, -1, 0;
  return pm;
}

namespace {

std::unique_ptr<RenderCamera> render_camera(const Intrinsics& intrinsic_params, int width,
                                            int height, const DepthRange& depth) {
  auto camera = std::make_unique<RenderCamera>();
  camera->width = width;
  camera->height = height;
  camera->z_near = static_cast<double>(depth.near_plane);
  camera->z_far = static_cast<double>(depth.far_plane);
  camera->intrinsics = intrinsic_params;
  camera->skew = 0;
  const Eigen::Matrix4d pm = projection_from_intrinsics(
      camera->intrinsics, camera->skew, camera->z_near, camera->z_far, width, height);
  for (int c = 0; c < 4; ++c) {
    // GL wants column-major order, so the entry at row 2, column 3 goes to index 14.
    for (int r = 0; r < 4; ++r) camera->projection[4 * c + r] = static_cast<float>(pm(r, c));
  }
  return camera;
}

}  // namespace

std::unique_ptr<DepthRenderer> create_depth_renderer(const Intrinsics& intrinsic_params, int width,
                                                     int height, const DepthRange& depth) {
  // A non-empty problem text means no renderer, so callers must check for nullptr.
  if (!intrinsics_problem(intrinsic_params).empty()) return nullptr;
  return std::make_unique<DepthRenderer>(render_camera(intrinsic_params, width, height, depth));
}

void DepthRenderer::set_camera(const ViewCamera& camera, const DepthRange& depth) {
  const RenderCamera& c = *camera_;
  const Intrinsics& K = camera.K;
  // Skew needs no comparison because render_camera sets it to 0 for each camera. The planes go
  // through the same cast as there, so exact equality holds for an unchanged range.
  if (c.width == camera.width && c.height == camera.height &&
      c.z_near == static_cast<double>(depth.near_plane) &&
      c.z_far == static_cast<double>(depth.far_plane) && c.intrinsics.fx == K.fx &&
      c.intrinsics.fy == K.fy && c.intrinsics.cx == K.cx && c.intrinsics.cy == K.cy)
    return;
  // This frees the previous camera, so a reference obtained from camera() before the call is no
  // longer valid.
  camera_ = render_camera(K, camera.width, camera.height, depth);
}

// The view is the identity until set_view is called. The camera must not be null, since rendering
// dereferences it.
DepthRenderer::DepthRenderer(std::unique_ptr<RenderCamera> camera)
    : camera_(std::move(camera)),
      view_{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}

void DepthRenderer::set_view(const GLMatrix& view) { view_ = view; }

void load_view_matrices(const GLMatrix& projection, const GLMatrix& view, int width, int height) {
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glLoadMatrixf(projection.data());
  // This multiplies on the right, so a vertex meets the view first and the projection second. The
  // modelview stack is left as it is and still applies before both.
  glMultMatrixf(view.data());
}

void draw_mesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, MeshDrawBuffers& buffers,
               const Eigen::Vector3d& origin) {
  glColor3f(0.5f, 0.5f, 0.5f);
  const Eigen::Index n = V.rows();
  if (n == 0 || F.rows() == 0 || V.cols() < 3 || F.cols() < 3) return;
  buffers.vertices.resize(static_cast<size_t>(n) * 3);
  for (Eigen::Index i = 0; i < n; ++i) {
    // The subtraction happens in double, before rounding. At 1000000.123 a float has steps of
    // 0.0625, but relative to an origin of 1000000 the remaining 0.123 keeps its fine digits. The
    // view in use must expect these shifted positions.
    for (int k = 0; k < 3; ++k)
      buffers.vertices[3 * i + k] = static_cast<float>(V(i, k) - origin(k));
  }
  buffers.indices.clear();
  buffers.indices.reserve(static_cast<size_t>(F.rows()) * 3);
  for (Eigen::Index t = 0; t < F.rows(); ++t) {
    const int a = F(t, 0), b = F(t, 1), c = F(t, 2);
    // A bad index would make GL read outside the vertex copy.
    if (a < 0 || b < 0 || c < 0 || a >= n || b >= n || c >= n) continue;
    buffers.indices.push_back(static_cast<std::uint32_t>(a));
    buffers.indices.push_back(static_cast<std::uint32_t>(b));
    buffers.indices.push_back(static_cast<std::uint32_t>(c));
  }
  if (buffers.indices.empty()) return;
  glEnableClientState(GL_VERTEX_ARRAY);
  // With no buffer object bound, GL reads both arrays straight from client memory during
  // glDrawElements, so they must not be resized before that call returns.
  glVertexPointer(3, GL_FLOAT, 0, buffers.vertices.data());
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(buffers.indices.size()), GL_UNSIGNED_INT,
                 buffers.indices.data());
  glDisableClientState(GL_VERTEX_ARRAY);
}

void DepthRenderer::render_depth(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  glClearColor(0, 0, 0, 0);
  // Clearing ignores the viewport, so the whole target is wiped even when the camera's image is
  // smaller. An empty mesh leaves just these cleared values.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glShadeModel(GL_FLAT);
  load_view_matrices(camera_->projection, view_, camera_->width, camera_->height);
  draw_mesh(V, F, draw_buffers_, origin_);
  glFinish();
}

// The size comes from the viewport that render_depth set, so this belongs after it, with the same
// context still current.
void DepthRenderer::read_depth() {
  // The back buffer of a window, or the colour attachment of an offscreen framebuffer
  // (GL_BACK is no valid read buffer there).
  GLint read_framebuffer = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_framebuffer);
  glReadBuffer(read_framebuffer != 0 ? GL_COLOR_ATTACHMENT0 : GL_BACK);
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  const int w = viewport[2];
  const int h = viewport[3];
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (depth_buffer_.size() != count) depth_buffer_.assign(count, 0.0f);
  if (count == 0) return;
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // Row length 0 packs rows at the width read. Floats are 4 bytes, so alignment 4 adds no padding:
  // 641 pixels take 2564 bytes.
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, depth_buffer_.data());
}

}  // namespace velunor
