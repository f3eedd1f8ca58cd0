#pragma once
// Everything a run owns, from the inputs to the refined poses and the colours.

#include <Eigen/Core>
#include <string>
#include <vector>

#include "app/run_record.h"
#include "app/settings.h"
#include "io/run_config.h"
#include "io/types.h"
#include "io/view.h"

namespace velunor {

struct RunState {
  RunConfig config;
  ConfigFileState config_file;    // where the configuration came from
  std::vector<Setting> settings;  // every setting in force, with its source
  Poses file_poses;         // as read from the pose file, in its convention (camera/frames.h)
  Poses poses;              // cam_from_mesh per view: converted once from file_poses, then refined
  std::vector<View> views;  // photographs, float copies, gradients
  int width = 640;          // image size of the run: the views' size, 640 x 480 with no views
  int height = 480;

  Eigen::MatrixXd V;   // n x 3 vertex positions
  Eigen::MatrixXi F;   // m x 3 triangles, 0-based
  Eigen::Matrix3Xd N;  // 3 x n unit vertex normals
  Eigen::MatrixXd C;   // n x 3 colours, blue-green-red during the iterations

  // Per view, which vertices it sees. The views' weights are not kept: at n doubles per view
  // they would outweigh the images on large meshes, and the colour phase forms them on the fly.
  std::vector<VertexFlags> visible_vertices_of_poses;

  RunRecord record;  // figures of every iteration, for the summary and the report
};

}  // namespace velunor
