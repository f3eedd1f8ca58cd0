/*
 * Loads a COLMAP text model into plain structs that a test can compare. The three files are read
 * in turn through one shared line buffer, and reading stops at the first failure, leaving in the
 * model whatever was parsed before it.
 */
#include "helpers/colmap_reader.h"

#include <Eigen/Geometry>
#include <fstream>
#include <sstream>

namespace velunor::test {
namespace {

// The lines of a file that are not comments, and whether it opened.
bool data_lines(const std::string& path, std::vector<std::string>& lines, bool keep_empty) {
  std::ifstream in(path);
  if (!in.is_open()) return false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '#') continue;
    if (line.empty() && !keep_empty) continue;
    lines.push_back(line);
  }
  return true;
}

}  // namespace

Eigen::Matrix4d ColmapImage::world_to_camera() const {
  Eigen::Matrix4d P = Eigen::Matrix4d::Identity();
  // Eigen's quaternion constructor takes w first, matching the order of q. The conversion does not
  // normalise, so q must have unit length for the block to be a rotation.
  P.topLeftCorner<3, 3>() = Eigen::Quaterniond(q(0), q(1), q(2), q(3)).toRotationMatrix();
  P.topRightCorner<3, 1>() = t;
  return P;
}

bool read_colmap_model(const std::string& dir, ColmapModel& model, std::string& error) {
  std::vector<std::string> lines;
  if (!data_lines(dir + "/cameras.txt", lines, false)) {
    error = "no cameras.txt";
    return false;
  }
  for (const std::string& line : lines) {
    std::istringstream in(line);
    ColmapCamera c;
    if (!(in >> c.id >> c.model >> c.width >> c.height)) {
      error = "bad camera line: " + line;
      return false;
    }
    // The number of parameters is not checked; reading ends at the first token that is not a
    // number.
    for (double p; in >> p;) c.params.push_back(p);
    model.cameras.push_back(c);
  }

  // data_lines appends, so the buffer must be emptied before each further file.
  lines.clear();
  // Blank lines are kept here because they hold a place in the pairing: dropping the empty points
  // line of one image would make the next image's header pass for its points.
  if (!data_lines(dir + "/images.txt", lines, true)) {
    error = "no images.txt";
    return false;
  }
  // Two lines per image; the second (the 2D points) may be empty.
  for (size_t k = 0; k < lines.size(); k += 2) {
    std::istringstream in(lines[k]);
    ColmapImage im;
    if (!(in >> im.id >> im.q(0) >> im.q(1) >> im.q(2) >> im.q(3) >> im.t(0) >> im.t(1) >>
          im.t(2) >> im.camera_id >> im.name)) {
      error = "bad image line: " + lines[k];
      return false;
    }
    im.points_line = k + 1 < lines.size() ? lines[k + 1] : "";
    model.images.push_back(im);
  }

  lines.clear();
  if (!data_lines(dir + "/points3D.txt", lines, false)) {
    error = "no points3D.txt";
    return false;
  }
  model.points = static_cast<int>(lines.size());
  return true;
}

}  // namespace velunor::test
