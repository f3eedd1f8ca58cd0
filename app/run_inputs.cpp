#include "app/run_inputs.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "io/pose_file.h"

namespace velunor {

bool read_config(RunState& s) {
  std::string problem;
  std::error_code ec;
  s.config_file.path = kRunConfigPath;
  s.config_file.exists = std::filesystem::exists(kRunConfigPath, ec);
  s.config_file.opened =
      read_run_config_file(kRunConfigPath, s.config, &problem, &s.config_file.fields_read);
  if (!problem.empty()) std::fprintf(stderr, "velunor: warning: %s\n", problem.c_str());
  problem = intrinsics_problem(s.config.intrinsic_params);
  if (problem.empty()) return true;
  std::fprintf(stderr, "velunor: %s: %s\n", kRunConfigPath, problem.c_str());
  return false;
}

bool read_poses(RunState& s) {
  std::string problem;
  if (!read_pose_file(s.file_poses, s.config.posefile, PoseFileLayout(), &problem)) {
    std::fprintf(stderr, "velunor: warning: %s; running with zero views\n", problem.c_str());
    return true;
  }
  if (problem.empty()) return true;
  if (s.file_poses.empty()) {
    std::fprintf(stderr, "velunor: warning: %s\n", problem.c_str());
    return true;
  }
  // Views are left incomplete: the padding would be a made-up pose, so the run cannot go on.
  std::fprintf(stderr, "velunor: %s; a pose file must hold every view it declares\n",
               problem.c_str());
  return false;
}

void print_poses(const Poses& poses) {
  for (size_t i = 0; i < poses.size(); ++i)
    std::cout << "pose[" << i << "]=:\n" << poses[i] << "\n\n";
  std::cout.flush();
}

}  // namespace velunor
