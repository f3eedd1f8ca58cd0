#pragma once
// The files a run leaves in out_dir.

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "app/cluster.h"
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

// Where a run's outputs go: written into `folder`, named as files of out_dir, where they
// will stand once the folder is put in its place.
struct OutputTarget {
  std::filesystem::path folder;
  // A COLMAP run's undistorted photographs go to colmap/images/ under the model's names.
  bool undistorted_photos = false;
  // With --texture: the textured mesh and its atlas pages of this side; 0: none.
  int texture_size = 0;
};

// Writes the run's files into target.folder: process 0 colored_mesh.ply (C_rgb),
// refined_poses.txt (in the file convention), exposure_gains.txt (with gains), colmap/, and
// when `headless` preview.png; every process overlay/color<i>.png of its own views (each
// clean photograph with the last visibility's wireframe and the silhouette's outline under the
// refined and the start pose); last, process 0 report.json, which lists the others. Process 0 appends each file, as
// a path in out_dir, to state.record.files_written, in the order of a one-process run. False,
// after a message for each failure, on the processes where something failed.
bool write_outputs(Cluster& cluster, RunState& state, const OutputTarget& target, bool headless);

// Names every written file on standard error, once they are in place.
void tell_written(const std::vector<std::string>& written);

}  // namespace velunor
