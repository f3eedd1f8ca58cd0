#pragma once
// Depth rendering of the mesh from one camera and the per-vertex depth test.

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "camera/depth_range.h"
#include "camera/frames.h"
#include "camera/intrinsics.h"
#include "camera/vertex_flags.h"

namespace velunor {

struct RenderCamera {
  int width = 0;
  int height = 0;
  double z_near = 0;  // mesh units
  double z_far = 0;
  GLMatrix projection{};  // projection_from_intrinsics, rounded to float
  Intrinsics intrinsics;
  double skew = 0;
};

// OpenGL projection of a pinhole camera (intrinsics and skew in pixels) for a width x height
// viewport and near/far planes (mesh units).
Eigen::Matrix4d projection_from_intrinsics(const Intrinsics& intrinsics, double skew, double z_near,
                                           double z_far, int width, int height);

// Sets the viewport (0, 0, width, height) and loads projection * view on the projection stack.
void load_view_matrices(const GLMatrix& projection, const GLMatrix& view, int width, int height);

// Reusable vertex and index copies for draw_mesh, so that repeated draws do not allocate.
struct MeshDrawBuffers {
  std::vector<float> vertices;        // n x 3, row-major
  std::vector<std::uint32_t> indices;  // m x 3, row-major
};

// Issues the triangles of F (vertices of V - origin as floats) in grey, as one vertex-array
// draw. Triangles with an index outside V's rows are left out.
void draw_mesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, MeshDrawBuffers& buffers,
               const Eigen::Vector3d& origin = Eigen::Vector3d::Zero());

// One depth render as the per-vertex test needs it: the depth read back and the GL matrices
// it was drawn with. Plain data, so that the test can run away from the GL thread.
struct DepthCapture {
  std::array<double, 16> modelview{};   // column-major
  std::array<double, 16> projection{};  // column-major
  std::array<int, 4> viewport{};        // x, y, w, h
  std::vector<float> depth;             // w x h window depths, bottom row first
  double z_near = 0, z_far = 0;         // mesh units
  double tolerance = kDepthTolerance;   // mesh units
  // The matrices map positions relative to this point: the mesh was drawn re-centred.
  Eigen::Vector3d origin = Eigen::Vector3d::Zero();
};

// Pure depth test: flags (resized to V's rows) become true for every vertex whose window
// position (of V - capture.origin) under the capture's GL matrices lies in the viewport and
// whose distance is at most capture.tolerance beyond the surface in the capture's depth (viewport w x h, bottom row first). A
// vertex with camera-frame Z <= 0 (clip w <= 0) is not seen. False, with every flag false,
// when the depth does not hold exactly w x h values. `scratch` is reused between calls.
bool depth_test_vertices(const Eigen::MatrixXd& V, const DepthCapture& capture, VertexFlags& flags,
                         std::vector<std::uint8_t>& scratch);

// Window position (x from the left, y from the bottom row, depth 0..1) of an object point
// under column-major GL matrices, in the arithmetic of GLU's gluProject. False when the clip
// w is 0; `clip_w` receives it (camera-frame Z for a pinhole projection).
bool project_to_window(const Eigen::Vector3d& point, const std::array<double, 16>& modelview,
                       const std::array<double, 16>& projection, const std::array<int, 4>& viewport,
                       Eigen::Vector3d& window, double& clip_w);

class DepthRenderer {
 public:
  explicit DepthRenderer(std::unique_ptr<RenderCamera> camera);

  void set_view(const GLMatrix& view);
  // The camera, depth range, tolerance and drawing origin of the next renders; a camera or
  // range other than the current rebuilds the projection. The image must fit the render
  // target, which is drawn from its lower-left corner.
  void set_camera(const ViewCamera& camera, const DepthRange& depth);
  void set_tolerance(double tolerance) { tolerance_ = tolerance; }
  void set_origin(const Eigen::Vector3d& origin) { origin_ = origin; }
  // Clears, draws the mesh with the current view into the render target and waits for it.
  void render_depth(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F);
  // Copies the render target's depth into depth_buffer().
  void read_depth();

  // set_view, render_depth, read_depth, compute_visibility.
  bool render_view_visibility(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                              const GLMatrix& view, VertexFlags& flags);
  // set_view, render_depth, read_depth, then depth_buffer() and the GL matrices copied into
  // `capture` for a depth test on any thread. False when the buffer does not match the
  // camera's size.
  bool render_view_capture(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                           const GLMatrix& view, DepthCapture& capture);
  // Depth test of every vertex against depth_buffer() with the matrices read back from GL.
  // False (flags untouched) when the buffer does not match the camera's size.
  bool compute_visibility(const Eigen::MatrixXd& V, VertexFlags& flags);

  const RenderCamera& camera() const { return *camera_; }
  const GLMatrix& view() const { return view_; }
  const std::vector<float>& depth_buffer() const { return depth_buffer_; }

 private:
  std::unique_ptr<RenderCamera> camera_;
  GLMatrix view_;
  std::vector<float> depth_buffer_;
  MeshDrawBuffers draw_buffers_;
  std::vector<std::uint8_t> visibility_scratch_;
  double tolerance_ = kDepthTolerance;
  Eigen::Vector3d origin_ = Eigen::Vector3d::Zero();
};

// A renderer for the intrinsics, a width x height image and the depth range `depth`;
// nullptr when the intrinsics are unusable (intrinsics_problem names why).
std::unique_ptr<DepthRenderer> create_depth_renderer(const Intrinsics& intrinsic_params, int width,
                                                     int height, const DepthRange& depth);

}  // namespace velunor
