#pragma once
// Triangle mesh reading (OBJ, OFF, PLY chosen by extension).

#include <Eigen/Core>
#include <string>

namespace velunor {

// Why `path` cannot be a mesh without opening it: an unknown extension, no such file, or not
// a regular file (as read_triangle_mesh words it); empty when it may be one.
std::string mesh_file_problem(const std::string& path);

// Reads `path` into V (n x 3, mesh units, file order) and F (m x 3, 0-based). The format
// is the text after the last '.': "obj", "off" or "ply" (lower case only). Polygons are
// fan-triangulated (0, i, i + 1); OBJ corners may be "v/vt/vn" and negative (relative).
// Fails, with "path: reason" in `error` and V, F untouched, on an unknown extension, a
// missing or unreadable file, no vertices, no faces, a face index out of range, a
// non-finite coordinate or a polygon of fewer than three corners.
bool read_triangle_mesh(const std::string& path, Eigen::MatrixXd& V, Eigen::MatrixXi& F,
                        std::string& error);

}  // namespace velunor
