#pragma once
// The textured mesh: per face its view, charts cut from the photographs, packed into square
// pages, seams levelled. Pure maths over Eigen and OpenCV; no GL.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <vector>

#include "texture/texture_view.h"

namespace velunor {

struct TextureOptions {
  int page_side = 2048;     // texels, a power of two
  int max_pages = 4;        // charts are scaled down uniformly until they fit in these
  int padding = 4;          // texels around each chart, filled outward against mip bleeding
  double smoothness = 0.5;  // Potts weight against data costs in [0, 1)
  bool level_seams = true;
};

// Figures of one texturing, for standard error and the report.
struct TextureStats {
  double energy_greedy = 0, energy_expansion = 0;
  int charts_greedy = 0, charts_expansion = 0;
  int unseen_faces = 0;
  double scale = 1;  // texels per photograph pixel
  double seam_jump_before = 0, seam_jump_after = 0;
  int seam_pairs = 0;
  // Seconds spent choosing views, labelling, cutting and packing charts, levelling seams.
  double seconds_views = 0, seconds_labels = 0, seconds_charts = 0, seconds_seams = 0;
};

struct TextureAtlas {
  std::vector<cv::Mat> pages;  // CV_8UC3 blue-green-red, page_side square
  std::vector<int> face_page;  // per face
  Eigen::MatrixXd uv;          // m x 6: per face u, v of its three corners (OpenGL: v upward)
  TextureStats stats;
};

// Textures the mesh V (n x 3), F (m x 3) from `views`; `colours` (n x 3, blue-green-red,
// 0..1) fill the faces no view may texture.
TextureAtlas build_texture_atlas(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                 const Eigen::MatrixXd& colours,
                                 const std::vector<TextureView>& views,
                                 const TextureOptions& options);

}  // namespace velunor
