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

// Writes colored_mesh.ply (C_rgb) and refined_poses.txt (the refined poses in the file
// convention) into out_dir, creating it. Each written path is named on standard error.
// Returns false after reporting every failure on standard error.
bool write_run_outputs(const std::string& out_dir, const RunState& state);

// Headless extras: preview.png and overlay/color<i>.png (each view's image_rgb).
bool write_headless_outputs(const std::string& out_dir, const cv::Mat& preview,
                            const std::vector<View>& views);

}  // namespace velunor
