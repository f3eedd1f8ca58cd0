#pragma once
// Everything a run owns, from its settings to the refined poses and colours.

#include <Eigen/Core>
#include <string>
#include <vector>

#include "app/run_data.h"
#include "app/run_invocation.h"
#include "app/run_record.h"
#include "app/settings.h"
#include "camera/camera_model.h"
#include "io/run_config.h"
#include "camera/poses.h"
#include "camera/vertex_flags.h"
#include "numeric/parallel.h"
#include "view/mesh_texture.h"

namespace velunor {

// The views of a COLMAP model, per view in image-id order.
struct ColmapViews {
  std::string images_dir;            // where the photographs are
  std::vector<std::string> names;    // as the model names them, relative to images_dir
  std::vector<int> image_ids;
  std::vector<Camera> cameras;       // the model's camera of each view, lens and all
  Poses cam_from_world;              // world = the mesh's frame

  bool empty() const { return names.empty(); }
};

struct RunState {
  RunConfig config;
  ConfigFileState config_file;    // where the configuration came from
  std::vector<Setting> settings;  // every setting in force, with its source
  Poses file_poses;  // as read from the pose file, in its convention (camera/frames.h)
  ColmapViews colmap;  // a run from a COLMAP model: its views; else empty
  Scene scene;
  // cam_from_mesh as converted once from file_poses, before refinement (report, overlays)
  Poses start_poses;
  Estimate estimate;  // poses converted once from file_poses, then refined
  Eigen::MatrixXd C_rgb;  // the result: the last colours in red-green-blue order
  MeshTexture texture;    // with --texture, once written: the atlas, for the viewer and preview
  RunRecord record;       // figures of every iteration, for the summary and the report
  RunInvocation invocation;  // command line, folder, start, and how the run ended
};

}  // namespace velunor
