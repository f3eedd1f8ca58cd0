#pragma once
// A mesh's texture as the viewer draws it: per face corner a texture coordinate on one of a
// few atlas pages.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace velunor {

struct MeshTexture {
  // Row 3 f + k: corner k of face f, (u, v) with v upward, (0, 0) the page's bottom-left corner.
  Eigen::MatrixX2f uv;
  std::vector<int> face_page;   // per face, its page
  std::vector<cv::Mat> pages;   // CV_8UC3, blue-green-red, top row first

  bool empty() const { return pages.empty(); }
};

// Checks `texture` against a mesh of `faces` faces: one coordinate per corner, finite, a page
// per face that exists, pages 8-bit colour and not empty. False with `error` otherwise.
bool check_mesh_texture(const MeshTexture& texture, Eigen::Index faces, std::string& error);

}  // namespace velunor
