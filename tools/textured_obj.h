#pragma once
// Reading a textured triangle mesh as the run's --texture output writes it: an OBJ with
// texture coordinates and materials, its MTL file and the PNG pages the materials name.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace velunor {

struct TexturedMesh {
  Eigen::MatrixXd V;   // n x 3, mesh units, file order
  Eigen::MatrixXi F;   // m x 3 vertex indices, 0-based, file order
  Eigen::MatrixXi TF;  // m x 3 texture-coordinate indices, 0-based; -1 for a corner without
  Eigen::MatrixXd UV;  // t x 2: u to the right, v upwards, (0, 0) the page's bottom-left corner
  std::vector<int> face_page;  // per face, the page of its material; -1 for none
  std::vector<cv::Mat> pages;  // CV_32FC3 BGR 0..1
  std::vector<std::string> page_paths;
};

// Reads the OBJ at `path` (v, vt, f with 3 corners "a", "a/ta" or "a/ta/na", negative indices
// relative, mtllib, usemtl; other statements skipped), the MTL files it names (newmtl, map_Kd;
// paths relative to the file naming them) and every page a used material maps. False with
// "file: line N: problem" (or "file: problem") in `error` for the first file that is missing
// or broken: a bad number, a face that is not a triangle, an index out of range, an unknown
// material, a page that does not read as an image.
bool read_textured_obj(const std::string& path, TexturedMesh& mesh, std::string& error);

// The colour of face f at barycentric coordinates b (sum 1) from its page, sampled
// bilinearly at the interpolated texture coordinates (texel centres at (c + 0.5) / W,
// 1 - (r + 0.5) / H; outside the page clamped to its edge), RGB 0..1. False when the face has
// no page or a corner has no texture coordinate.
bool sample_texture(const TexturedMesh& mesh, Eigen::Index f, const Eigen::Vector3d& b,
                    Eigen::Vector3d& rgb);

}  // namespace velunor
