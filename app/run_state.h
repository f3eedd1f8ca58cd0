#pragma once
// Everything a run owns, from the inputs to the refined poses and the colours.

#include <Eigen/Core>
#include <string>
#include <vector>

#include "app/run_record.h"
#include "app/settings.h"
#include "camera/poses.h"
#include "camera/vertex_flags.h"
#include "io/run_config.h"
#include "io/view.h"
#include "pose/refine_summary.h"

namespace velunor {

// Each member keeps one meaning for the whole run; where a datum changes convention, the
// converted form is a member of its own.
struct RunState {
  RunConfig config;
  ConfigFileState config_file;    // where the configuration came from
  std::vector<Setting> settings;  // every setting in force, with its source
  Poses file_poses;  // as read from the pose file, in its convention (camera/frames.h); kept
  Poses poses;       // per view cam_from_mesh (mesh to camera): converted once from file_poses,
                     // then refined in place
  std::vector<View> views;  // photographs, float copies, gradients
  // The views this process works on, [first_view, end_view): every view in a run of one
  // process; in a run spread over processes only these hold images.
  int first_view = 0;
  int end_view = 0;
  int width = 640;          // image size of the run: the views' size, 640 x 480 with no views
  int height = 480;

  Eigen::MatrixXd V;   // n x 3 vertex positions, mesh frame
  Eigen::MatrixXi F;   // m x 3 triangles, 0-based
  Eigen::Matrix3Xd N;  // 3 x n unit vertex normals, one per column (the transpose of n x 3)
  Eigen::MatrixXd C;   // n x 3 colours in 0..1, blue-green-red as the photographs hold them
  Eigen::MatrixXd C_rgb;  // the result: C of the last iteration in red-green-blue order

  // Per view, which vertices it sees. The views' weights are not kept: at n doubles per view
  // they would outweigh the images on large meshes, and the colour phase forms them on the fly.
  std::vector<VertexFlags> visible_vertices_of_poses;

  // Per view and channel (image channel order) the colour gains of an exposure run; empty
  // otherwise.
  Eigen::MatrixXd gains;

  RunRecord record;  // figures of every iteration, for the summary and the report
};

}  // namespace velunor
