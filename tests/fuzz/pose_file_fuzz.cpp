// libFuzzer target: the pose-file reader. The first byte picks the options (bit 0: 16
// numbers per view, bit 1: column order); the rest is the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "io/pose_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  velunor::PoseFileLayout layout;
  layout.full_matrix = (data[0] & 1) != 0;
  layout.column_major = (data[0] & 2) != 0;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  velunor::Poses poses(3, Eigen::Matrix4d::Constant(-5));
  std::string problem;
  velunor::read_pose_stream(in, poses, layout, &problem);
  // Counts beyond a million views are refused rather than allocated.
  if (poses.size() > 1000000) std::abort();
  // With 12 numbers per view the fourth row (column, in column order) is always 0 0 0 1.
  if (!layout.full_matrix) {
    for (const Eigen::Matrix4d& pose : poses)
      if (pose(3, 3) != 1) std::abort();
  }
  return 0;
}
