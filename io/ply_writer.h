#pragma once

#include <Eigen/Core>
#include <string>

#include "camera/vertex_flags.h"

namespace velunor {

// Writes a binary little-endian PLY: vertices (double x, y, z and uchar red, green, blue =
// round(colour x 255), colours clamped to 0..1) in input order, then the triangles.
// `C` is n x 3 in red, green, blue order.
bool write_colored_ply(const std::string& path, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                       const Eigen::MatrixXd& C, std::string& error);

// The same with a `uchar seen` vertex property after blue: 1 where `seen` (n flags) is true,
// 0 where no view saw the vertex, so that its colour is known to be made up, not observed.
bool write_colored_ply(const std::string& path, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                       const Eigen::MatrixXd& C, const VertexFlags& seen, std::string& error);

}  // namespace velunor
