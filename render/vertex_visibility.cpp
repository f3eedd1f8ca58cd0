// Per-vertex depth test against the rendered depth image.

#include <GL/gl.h>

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

// How far a vertex may lie beyond the drawn surface and still count as on it (mesh units).
constexpr float kDepthTolerance = 0.006f;

}  // namespace

bool project_to_window(double x, double y, double z, const std::array<double, 16>& modelview,
                       const std::array<double, 16>& projection, const std::array<int, 4>& viewport,
                       double& wx, double& wy, double& wz, double& clip_w) {
  double in[4] = {x, y, z, 1.0};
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
  wx = in[0];
  wy = in[1];
  wz = in[2];
  return true;
}

bool depth_test_vertices(const Eigen::MatrixXd& V, const std::array<double, 16>& modelview,
                         const std::array<double, 16>& projection, const std::array<int, 4>& viewport,
                         const std::vector<float>& depth_buffer, double z_near, double z_far,
                         VertexFlags& flags, std::vector<std::uint8_t>& scratch) {
  const long n = static_cast<long>(V.rows());
  flags.assign(static_cast<size_t>(n), false);
  const int w = viewport[2];
  const int h = viewport[3];
  if (w <= 0 || h <= 0 || V.cols() < 3 ||
      depth_buffer.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) {
    return false;
  }
  // One byte per vertex: threads may not share the bit words of a vector<bool>.
  scratch.resize(static_cast<size_t>(n));
  const float* depth = depth_buffer.data();
  std::uint8_t* seen = scratch.data();
#pragma omp parallel for schedule(static) if (n >= kParallelMinVertices)
  for (long k = 0; k < n; ++k) {
    double wx = 0, wy = 0, wz = 0, clip_w = 0;
    const bool projected =
        project_to_window(V(k, 0), V(k, 1), V(k, 2), modelview, projection, viewport, wx, wy, wz,
                          clip_w);
    // Behind the camera or in its plane: nothing there can be seen. The range test in double
    // keeps the int conversion defined; with it, truncation toward zero (-0.5 -> 0) decides.
    if (!projected || !(clip_w > 0.0) || !(wx > -1.0 && wx < w) || !(wy > -1.0 && wy < h)) {
      seen[k] = 0;
      continue;
    }
    const int ix = static_cast<int>(wx);
    const int iy = static_cast<int>(wy);
    const double s = depth[static_cast<size_t>(iy) * w + ix];
    const float surface = static_cast<float>(linearize_depth(s, z_near, z_far));
    const float own = static_cast<float>(linearize_depth(wz, z_near, z_far));
    const float behind = own - surface;
    seen[k] = behind > kDepthTolerance ? 0 : 1;
  }
  for (long k = 0; k < n; ++k) flags[static_cast<size_t>(k)] = seen[k] != 0;
  return true;
}

bool depth_test_vertices(const Eigen::MatrixXd& V, const std::array<double, 16>& modelview,
                         const std::array<double, 16>& projection, const std::array<int, 4>& viewport,
                         const std::vector<float>& depth_buffer, double z_near, double z_far,
                         VertexFlags& flags) {
  std::vector<std::uint8_t> scratch;
  return depth_test_vertices(V, modelview, projection, viewport, depth_buffer, z_near, z_far, flags,
                             scratch);
}

bool depth_test_capture(const Eigen::MatrixXd& V, const DepthCapture& capture, VertexFlags& flags,
                        std::vector<std::uint8_t>& scratch) {
  return depth_test_vertices(V, capture.modelview, capture.projection, capture.viewport,
                             capture.depth, capture.z_near, capture.z_far, flags, scratch);
}

bool DepthRenderer::compute_visibility(const Eigen::MatrixXd& V, VertexFlags& flags) {
  if (depth_buffer_.size() !=
      static_cast<size_t>(camera_->width) * static_cast<size_t>(camera_->height)) {
    return false;
  }
  std::array<double, 16> modelview{};
  std::array<double, 16> projection{};
  std::array<int, 4> viewport{};
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview.data());
  glGetDoublev(GL_PROJECTION_MATRIX, projection.data());
  glGetIntegerv(GL_VIEWPORT, viewport.data());
  depth_test_vertices(V, modelview, projection, viewport, depth_buffer_, camera_->z_near,
                      camera_->z_far, flags, visibility_scratch_);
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
