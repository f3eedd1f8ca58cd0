#pragma once
// Triangle mesh reading (OBJ, OFF, PLY chosen by extension).

#include <Eigen/Core>
#include <string>

namespace velunor {

// Reads `path` into V (n x 3, mesh units) and F (m x 3, 0-based). Polygons are
// fan-triangulated. Fails, with the reason in `error`, on an unknown extension, an
// unreadable file, a face index out of range, a non-finite coordinate or a polygon of
// fewer than three corners.
bool read_triangle_mesh(const std::string& path, Eigen::MatrixXd& V, Eigen::MatrixXi& F,
                        std::string& error);

}  // namespace velunor
