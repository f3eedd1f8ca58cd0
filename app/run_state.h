#pragma once
// Everything a run owns, from its settings to the refined poses and colours.

#include <Eigen/Core>
#include <string>
#include <vector>

#include "app/run_data.h"
#include "app/run_record.h"
#include "app/settings.h"
#include "io/run_config.h"
#include "camera/poses.h"
#include "camera/vertex_flags.h"
#include "numeric/parallel.h"

namespace velunor {

struct RunState {
  RunConfig config;
  ConfigFileState config_file;    // where the configuration came from
  std::vector<Setting> settings;  // every setting in force, with its source
  Poses file_poses;  // as read from the pose file, in its convention (camera/frames.h)
  Scene scene;
  Estimate estimate;  // poses converted once from file_poses, then refined
  Eigen::MatrixXd C_rgb;  // the result: the last colours in red-green-blue order
  RunRecord record;       // figures of every iteration, for the summary and the report
};

}  // namespace velunor
