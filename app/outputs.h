#pragma once
// The files a run leaves in out_dir.

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "app/run_state.h"

namespace velunor {

// Creates out_dir (and its parents) unless it exists. False, after a message on standard
// error, when it cannot be made a folder.
bool make_output_folder(const std::filesystem::path& out_dir);

// Writes into out_dir, creating it: colored_mesh.ply (C_rgb), refined_poses.txt (the refined
// poses in the file convention), colmap/ (cameras.txt, images.txt, points3D.txt) and
// overlay/color<i>.png (each clean photograph with the last visibility's wireframe and the
// silhouette under the refined pose). Each written path is named on standard error and
// appended to `written`. Returns false after reporting every failure on standard error.
bool write_run_outputs(const std::string& out_dir, const RunState& state,
                       std::vector<std::string>& written);

// Headless extra: preview.png.
bool write_preview(const std::string& out_dir, const cv::Mat& preview,
                   std::vector<std::string>& written);

}  // namespace velunor
