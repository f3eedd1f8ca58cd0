#include "io/vertex_normals.h"

#include <Eigen/Geometry>
#include <cassert>
#include <cmath>

namespace velunor {

Eigen::MatrixXd per_vertex_normals(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  Eigen::MatrixXd N = Eigen::MatrixXd::Zero(V.rows(), 3);
  assert(F.size() == 0 || (F.minCoeff() >= 0 && F.maxCoeff() < V.rows()));
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)).transpose();
    const Eigen::Vector3d b = V.row(F(f, 1)).transpose();
    const Eigen::Vector3d c = V.row(F(f, 2)).transpose();
    // The unnormalised cross product is twice the area times the unit normal: summing it
    // weights each face by its area.
    const Eigen::RowVector3d weighted = (b - a).cross(c - a).transpose();
    for (int k = 0; k < 3; ++k) N.row(F(f, k)) += weighted;
  }
  for (Eigen::Index i = 0; i < N.rows(); ++i) {
    const double length = N.row(i).norm();
    // Isolated vertices and those whose faces all have zero area keep (0, 0, 0); so does
    // one whose sum overflowed, rather than becoming NaN.
    if (length > 0 && std::isfinite(length)) N.row(i) /= length;
  }
  return N;
}

}  // namespace velunor
