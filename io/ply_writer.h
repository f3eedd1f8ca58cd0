#pragma once

#include <Eigen/Core>
#include <string>

namespace velunor {

// Writes a binary little-endian PLY: vertices (double x, y, z and uchar red, green, blue =
// round(colour x 255), colours clamped to 0..1) in input order, then the triangles.
// `C` is n x 3 in red, green, blue order.
bool write_colored_ply(const std::string& path, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                       const Eigen::MatrixXd& C, std::string& error);

}  // namespace velunor
