#pragma once
// Camera pose file: a view count, then per view a line naming a PNG and 12 (or 16) numbers.

#include <iosfwd>
#include <string>

#include "camera/poses.h"

namespace velunor {

// How a pose file lays out each view's numbers; the defaults are the run's format.
struct PoseFileLayout {
  bool full_matrix = false;   // 16 numbers per view; else 12 ([R | t], last row 0 0 0 1)
  bool column_major = false;  // column by column; else row by row
};

// Reads the poses of `in`, laid out as `layout` says, into `poses` (resized to the count).
// A missing, malformed, negative or implausibly large count gives zero views and a
// description in `problem` (when given). Views missing at the end of the file are
// padded as the format describes, and `problem` says so. `extra_views` (when given)
// receives the number of whole views the file holds after the declared ones, which are not
// read.
void read_pose_stream(std::istream& in, Poses& poses, const PoseFileLayout& layout,
                      std::string* problem = nullptr, int* extra_views = nullptr);

// Opens `path` and reads it as above; `problem` then starts with the path. Returns false
// when the file does not open or is a directory (poses unchanged, `problem` says so),
// true otherwise, however much could be read.
bool read_pose_file(Poses& poses, const std::string& path, const PoseFileLayout& layout,
                    std::string* problem = nullptr, int* extra_views = nullptr);

// Writes `poses` in the format read_pose_file reads back with the default layout: the count,
// then per view a marker line "colorI.png" and the three top rows at full precision.
bool write_pose_file(const Poses& poses, const std::string& path, std::string& error);

}  // namespace velunor
