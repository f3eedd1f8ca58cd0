#include "view/viewer_normals.h"

#include <Eigen/Geometry>

namespace velunor {

Eigen::MatrixXf shading_normals(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  Eigen::MatrixXd sum = Eigen::MatrixXd::Zero(V.rows(), 3);
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)).transpose();
    const Eigen::Vector3d b = V.row(F(f, 1)).transpose();
    const Eigen::Vector3d c = V.row(F(f, 2)).transpose();
    // The cross product's length is twice the area: the weight comes for free.
    const Eigen::RowVector3d weighted = (b - a).cross(c - a).transpose();
    for (int k = 0; k < 3; ++k) sum.row(F(f, k)) += weighted;
  }
  Eigen::MatrixXf normals = Eigen::MatrixXf::Zero(V.rows(), 3);
  for (Eigen::Index v = 0; v < V.rows(); ++v) {
    const double length = sum.row(v).norm();
    if (length > 0) normals.row(v) = (sum.row(v) / length).cast<float>();
  }
  return normals;
}

}  // namespace velunor
