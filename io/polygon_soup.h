#pragma once
// The polygon soup every mesh format is read into, and its checked conversion to V and F.

#include <Eigen/Core>
#include <cstddef>
#include <string>
#include <vector>

namespace velunor {

// Vertices and polygons in file order, before any check. Polygon p lists the 0-based
// vertex indices corners[offsets[p]] .. corners[offsets[p + 1] - 1]; `offsets` starts at 0
// and has one entry more than there are polygons.
struct PolygonSoup {
  std::vector<double> xyz;  // 3 per vertex, mesh units
  std::vector<std::size_t> corners;
  std::vector<std::size_t> offsets{0};

  std::size_t vertex_count() const { return xyz.size() / 3; }
  std::size_t polygon_count() const { return offsets.size() - 1; }
  // Ends the polygon whose corners were appended since the last call.
  void close_polygon() { offsets.push_back(corners.size()); }
};

// Checks `soup` and fan-triangulates it (0, i, i + 1) into V (n x 3) and F (m x 3, 0-based).
// Fails with the reason in `reason`, V and F untouched, on no vertices, no faces, a polygon
// of fewer than three corners, a corner index out of range, a non-finite coordinate or
// counts beyond int.
bool soup_to_mesh(const PolygonSoup& soup, Eigen::MatrixXd& V, Eigen::MatrixXi& F,
                  std::string& reason);

}  // namespace velunor
