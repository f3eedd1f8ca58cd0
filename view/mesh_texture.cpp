/*
 * Validates a texture against a mesh's face count, stopping at the first broken rule and
 * describing it in `error`.
 */
#include "view/mesh_texture.h"

namespace velunor {

bool check_mesh_texture(const MeshTexture& texture, Eigen::Index faces, std::string& error) {
  // Two faces, for example, need 6 coordinate rows and 2 page entries.
  if (texture.uv.rows() != 3 * faces || Eigen::Index(texture.face_page.size()) != faces) {
    error = "texture has " + std::to_string(texture.uv.rows()) + " corner coordinates and " +
            std::to_string(texture.face_page.size()) + " face pages for " + std::to_string(faces) +
            " faces";
    return false;
  }
  if (!texture.uv.allFinite()) {
    error = "texture has a coordinate that is not finite";
    return false;
  }
  for (const cv::Mat& page : texture.pages) {
    if (page.empty() || page.type() != CV_8UC3) {
      error = "texture page is not an 8-bit colour image";
      return false;
    }
  }
  for (int page : texture.face_page) {
    // With two pages, only 0 and 1 pass; with no pages a texture passes only for a mesh without
    // faces.
    if (page < 0 || page >= int(texture.pages.size())) {
      error = "texture face names page " + std::to_string(page) + " of " +
              std::to_string(texture.pages.size());
      return false;
    }
  }
  return true;
}

}  // namespace velunor
