#pragma once
// A small reader of COLMAP's text model, independent of the writer, for round-trip tests.

#include <Eigen/Core>
#include <string>
#include <vector>

namespace velunor::test {

struct ColmapCamera {
  int id = 0;
  std::string model;
  int width = 0, height = 0;
  std::vector<double> params;
};

struct ColmapImage {
  int id = 0;
  Eigen::Vector4d q;  // qw, qx, qy, qz
  Eigen::Vector3d t;
  int camera_id = 0;
  std::string name;
  std::string points_line;  // the line of 2D points, as written
  Eigen::Matrix4d world_to_camera() const;
};

struct ColmapModel {
  std::vector<ColmapCamera> cameras;
  std::vector<ColmapImage> images;
  int points = 0;  // data lines in points3D.txt
};

// Reads dir/cameras.txt, dir/images.txt and dir/points3D.txt; false with `error` when a file
// is missing or a data line does not parse.
bool read_colmap_model(const std::string& dir, ColmapModel& model, std::string& error);

}  // namespace velunor::test
