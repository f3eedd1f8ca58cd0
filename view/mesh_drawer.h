#pragma once
// The viewer's mesh on the GPU: per-vertex colours lit by a headlight, optional wireframe.
// The window and the offscreen preview draw through the same code.

#include <Eigen/Core>
#include <glm/glm.hpp>
#include <string>
#include <vector>

#include "view/mesh_texture.h"

namespace velunor {

// Background of the viewer, red-green-blue.
inline constexpr float kViewerBackground[3] = {0.0f, 0.0f, 0.1f};

// Checks what the viewer draws: V n x 3 finite, F m x 3 (m may be 0) indexing V, C n x 3 or
// empty (drawn black). False with `error` otherwise.
bool check_view_mesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& C,
                     std::string& error);

class MeshDrawer {
 public:
  MeshDrawer() = default;
  // Leaves the GL objects alone: the context may be gone by then. Owners call release().
  ~MeshDrawer() = default;
  MeshDrawer(const MeshDrawer&) = delete;
  MeshDrawer& operator=(const MeshDrawer&) = delete;

  // Builds the shader and uploads the mesh (checked with check_view_mesh) once, on the context
  // current on this thread with GL entry points loaded. C is red-green-blue in 0..1.
  bool upload(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& C,
              std::string& error);

  // Uploads a texture for the mesh uploaded last (same V and F), checked with
  // check_mesh_texture. Replaces an earlier one.
  bool upload_texture(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                      const MeshTexture& texture, std::string& error);
  bool has_texture() const { return corner_buffer_ != 0; }

  // Clears the bound framebuffer to the background and draws the mesh into the current viewport,
  // with its texture when `textured` and one was uploaded, else with the vertex colours; with
  // `wireframe` black edges go over the filled faces.
  void draw(const glm::mat4& view, const glm::mat4& projection, bool wireframe,
            bool textured = false) const;

  // Frees the GL objects; needs the same context current. Safe to call twice.
  void release();

 private:
  struct PageRange {
    int first = 0;  // first corner of the page's faces in the corner buffer
    int count = 0;  // corners
  };
  void release_texture();

  unsigned program_ = 0;
  unsigned vertex_buffer_ = 0;
  unsigned index_buffer_ = 0;
  int index_count_ = 0;
  unsigned corner_buffer_ = 0;  // textured: three corners per face, faces grouped by page
  std::vector<unsigned> page_textures_;
  std::vector<PageRange> page_ranges_;
};

}  // namespace velunor
