#pragma once
// Files of a synthetic scene: mesh, poses, run configuration, coloured PLY and vertex flags.

#include <Eigen/Core>
#include <string>
#include <vector>

#include "camera/intrinsics.h"
#include "camera/poses.h"
#include "camera/vertex_flags.h"

namespace velunor {

// Writes V (n x 3) and F (m x 3, 0-based) as OBJ with full-precision coordinates.
bool write_obj(const std::string& path, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
               std::string& error);

// Reads a pose file (count, per view a line with a png token and 12 numbers) with the run's
// reader, strictly: a file that does not open, a bad count or a short view is an error.
bool read_scene_poses(const std::string& path, Poses& poses, std::string& error);

// Writes the nine run settings on one line each.
bool write_run_config(const std::string& path, const std::string& meshfile,
                      const std::string& posefile, const std::string& out_dir, int iter_max,
                      int iter_max_T, const Intrinsics& intrinsic_params, std::string& error);

// Binary little-endian PLY with double x, y, z and uchar red, green, blue (C is n x 3 RGB in
// 0..1, rounded to 0..255), then the triangles.
bool write_rgb_ply(const std::string& path, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                   const Eigen::MatrixXd& C, std::string& error);

// The same without colours: a mesh as a scanner hands it over, coordinates at full precision.
bool write_mesh_ply(const std::string& path, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                    std::string& error);

// Reads the vertices of a binary little-endian PLY: positions (float or double x, y, z) into
// V (n x 3) and colours (uchar red, green, blue) into C (n x 3, 0..255). Faces are not read.
bool read_rgb_ply(const std::string& path, Eigen::MatrixXd& V, Eigen::MatrixXd& C,
                  std::string& error);

// One flag per vertex as a count line, then one 0 or 1 per line.
bool write_vertex_flags(const std::string& path, const VertexFlags& flags, std::string& error);

// Which of n vertices any of the views' flags marks.
VertexFlags seen_by_any(const std::vector<VertexFlags>& seen, std::size_t n);
bool read_vertex_flags(const std::string& path, VertexFlags& flags, std::string& error);

}  // namespace velunor
