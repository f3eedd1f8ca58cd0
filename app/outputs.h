#pragma once
// The files a run leaves in out_dir.

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "app/run_state.h"

namespace velunor {

// The size of a headless run's preview.png.
inline constexpr int kPreviewWidth = 800;
inline constexpr int kPreviewHeight = 600;

// C (n x 3) with its first and third channels exchanged: blue-green-red becomes red-green-blue.
Eigen::MatrixXd exchange_red_and_blue(const Eigen::MatrixXd& C);

// Creates out_dir (and its parents) unless it exists. False, after a message on standard
// error, when it cannot be made a folder.
bool make_output_folder(const std::filesystem::path& out_dir);

// Writes into out_dir, creating it: colored_mesh.ply (C_rgb), refined_poses.txt (the refined
// poses in the file convention), colmap/ (cameras.txt, images.txt, points3D.txt) and
// overlay/color<i>.png for the views of this process (each clean photograph with the last
// visibility's wireframe and the silhouette under the refined pose). Each written path is named on standard error and
// appended to `written`. Returns false after reporting every failure on standard error.
bool write_run_outputs(const std::string& out_dir, const RunState& state,
                       std::vector<std::string>& written);

// What writing the overlays of some views did, in view order: per view the path, whether it
// was written and OpenCV's message, if any; folder_made is false when the folder could not
// be made (reported on standard error, nothing written).
struct OverlayWrites {
  bool folder_made = true;
  std::vector<std::string> paths;
  std::vector<std::string> messages;
  std::vector<char> ok;
};

// Draws and writes overlay/color<i>.png (as write_run_outputs does) into `dir` for the views
// of this process (state.first_view .. end_view), telling nothing but a folder that cannot
// be made.
OverlayWrites write_view_overlays(const std::filesystem::path& dir, const RunState& state);

// Tells on standard error what `writes` did, in view order, and appends the written paths to
// `written`. False when anything failed.
bool report_overlay_writes(const OverlayWrites& writes, std::vector<std::string>& written);

// Headless extra: preview.png.
bool write_preview(const std::string& out_dir, const cv::Mat& preview,
                   std::vector<std::string>& written);

}  // namespace velunor
