#include "app/ignored_options.h"

namespace velunor {

std::vector<std::string> ignored_options(const CommandLine& line, const RunConfig& config) {
  std::vector<std::string> ignored;
  if (line.refine == RefineMode::none) {
    // One pass of visibility and colours at the given poses, whatever iter_max says.
    for (const char* option : {"--iterations", "--pose-iterations", "--levels"})
      if (line.gave(option))
        ignored.push_back(std::string(option) +
                          " is ignored: --refine none colours once and moves no pose");
  } else if (config.iter_max <= 0) {
    // Without an iteration nothing is refined and no colour is estimated.
    for (const char* option : {"--refine", "--exposure", "--levels", "--pose-iterations"})
      if (line.gave(option))
        ignored.push_back(std::string(option) + " is ignored: iter_max is " +
                          std::to_string(config.iter_max) + ", so no iteration runs");
  } else if (line.gave("--levels") && line.refine != RefineMode::robust) {
    // The classic refinement works on the full-size images alone.
    ignored.push_back("--levels is ignored: only --refine robust works on image levels");
  }
  // Only a COLMAP model brings tie points.
  if (line.gave("--tie-point-weight") && line.colmap.empty())
    ignored.push_back("--tie-point-weight is ignored: only a COLMAP model (--colmap) brings tie "
                      "points");
  if (line.write_undistorted && config.out_dir.empty())
    ignored.push_back("--write-undistorted is ignored: out_dir is empty, so nothing is written");
  // The texture is made as the outputs are written: without out_dir neither the files nor the
  // viewer get one.
  if (config.out_dir.empty())
    for (const char* option : {"--texture", "--texture-size"})
      if (line.gave(option))
        ignored.push_back(std::string(option) +
                          " is ignored: out_dir is empty, so no texture is made or written");
  return ignored;
}

}  // namespace velunor
