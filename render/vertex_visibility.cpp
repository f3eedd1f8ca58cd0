// Per-vertex depth test against the rendered depth image.

#include <GL/gl.h>

#include "camera/vertex_flags.h"
#include "numeric/parallel.h"
#include "render/depth_renderer.h"

namespace velunor {
namespace {

// out = matrix * in, column-major, summed in the same order as GLU.
inline void mult_matrix_vec(const std::array<double, 16>& matrix, const double in[4],
                            double out[4]) {
  for (int i = 0; i < 4; ++i) {
    out[i] = in[0] * matrix[0 * 4 + i] + in[1] * matrix[1 * 4 + i] + in[2] * matrix[2 * 4 + i] +
             in[3] * matrix[3 * 4 + i];
  }
}

}  // namespace

bool project_to_window(const Eigen::Vector3d& point, const std::array<double, 16>& modelview,
                       const std::array<double, 16>& projection, const std::array<int, 4>& viewport,
                       Eigen::Vector3d& window, double& clip_w) {
  double in[4] = {point(0), point(1), point(2), 1.0};
  double out[4];
  mult_matrix_vec(modelview, in, out);
  mult_matrix_vec(projection, out, in);
  clip_w = in[3];
  if (in[3] == 0.0) return false;
  in[0] /= in[3];
  in[1] /= in[3];
  in[2] /= in[3];
  in[0] = in[0] * 0.5 + 0.5;
  in[1] = in[1] * 0.5 + 0.5;
  in[2] = in[2] * 0.5 + 0.5;
  in[0] = in[0] * viewport[2] + viewport[0];
  in[1] = in[1] * viewport[3] + viewport[1];
  window = Eigen::Vector3d(in[0], in[1], in[2]);
  return true;
}

bool depth_test_vertices(const Eigen::MatrixXd& V, const DepthCapture& capture, VertexFlags& flags,
                         std::vector<std::uint8_t>& scratch) {
  const long n = static_cast<long>(V.rows());
  flags.assign(static_cast<size_t>(n), false);
  const std::array<int, 4>& viewport = capture.viewport;
  const int w = viewport[2];
  const int h = viewport[3];
  if (w <= 0 || h <= 0 || V.cols() < 3 ||
      capture.depth.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) {
    return false;
  }
  // One byte per vertex: threads may not share the bit words of a vector<bool>.
  scratch.resize(static_cast<size_t>(n));
  const float* depth = capture.depth.data();
  std::uint8_t* seen = scratch.data();
  const float tolerance = static_cast<float>(capture.tolerance);
  const Eigen::Vector3d origin = capture.origin;
#pragma omp parallel for schedule(static) if (n >= kParallelMinVertices)
  for (long k = 0; k < n; ++k) {
    Eigen::Vector3d window(0, 0, 0);
    double clip_w = 0;
    const bool projected =
        project_to_window(Eigen::Vector3d(V(k, 0) - origin(0), V(k, 1) - origin(1),
                                          V(k, 2) - origin(2)),
                          capture.modelview,
                          capture.projection, viewport, window, clip_w);
    const double wx = window(0), wy = window(1), wz = window(2);
    // Behind the camera or in its plane: nothing there can be seen. The range test in double
    // keeps the int conversion defined; with it, truncation toward zero (-0.5 -> 0) decides.
    // Not inside_image: this asks which depth pixel a GL window position falls on (y from the
    // bottom, no margin), not where the sampler may read, and the run's visible sets rest on it.
    if (!projected || !(clip_w > 0.0) || !(wx > -1.0 && wx < w) || !(wy > -1.0 && wy < h)) {
      seen[k] = 0;
      continue;
    }
    const int ix = static_cast<int>(wx);
    const int iy = static_cast<int>(wy);
    const double s = depth[static_cast<size_t>(iy) * w + ix];
    const float surface = static_cast<float>(linearize_depth(s, capture.z_near, capture.z_far));
    const float own = static_cast<float>(linearize_depth(wz, capture.z_near, capture.z_far));
    const float behind = own - surface;
    seen[k] = behind > tolerance ? 0 : 1;
  }
  for (long k = 0; k < n; ++k) flags[static_cast<size_t>(k)] = seen[k] != 0;
  return true;
}

bool DepthRenderer::compute_visibility(const Eigen::MatrixXd& V, VertexFlags& flags) {
  if (depth_buffer_.size() !=
      static_cast<size_t>(camera_->width) * static_cast<size_t>(camera_->height)) {
    return false;
  }
  DepthCapture capture;
  glGetDoublev(GL_MODELVIEW_MATRIX, capture.modelview.data());
  glGetDoublev(GL_PROJECTION_MATRIX, capture.projection.data());
  glGetIntegerv(GL_VIEWPORT, capture.viewport.data());
  capture.z_near = camera_->z_near;
  capture.z_far = camera_->z_far;
  capture.tolerance = tolerance_;
  capture.origin = origin_;
  // Lent to the capture rather than copied, and given back.
  capture.depth.swap(depth_buffer_);
  depth_test_vertices(V, capture, flags, visibility_scratch_);
  depth_buffer_.swap(capture.depth);
  return true;
}

bool DepthRenderer::render_view_capture(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                        const GLMatrix& view, DepthCapture& capture) {
  set_view(view);
  render_depth(V, F);
  read_depth();
  if (depth_buffer_.size() !=
      static_cast<size_t>(camera_->width) * static_cast<size_t>(camera_->height)) {
    return false;
  }
  glGetDoublev(GL_MODELVIEW_MATRIX, capture.modelview.data());
  glGetDoublev(GL_PROJECTION_MATRIX, capture.projection.data());
  glGetIntegerv(GL_VIEWPORT, capture.viewport.data());
  capture.depth = depth_buffer_;
  capture.z_near = camera_->z_near;
  capture.z_far = camera_->z_far;
  capture.tolerance = tolerance_;
  capture.origin = origin_;
  return true;
}

bool DepthRenderer::render_view_visibility(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                           const GLMatrix& view, VertexFlags& flags) {
  set_view(view);
  render_depth(V, F);
  read_depth();
  return compute_visibility(V, flags);
}

}  // namespace velunor
