/*
 * Builds the first-order pose increment, translation first in x; its rotation block is orthonormal
 * only for zero angles.
 */
#include "pose/residual.h"

namespace velunor {

Eigen::Matrix4d increment_matrix(const Vector6d& x) {
  const double a = x(0), b = x(1), c = x(2), alpha = x(3), beta = x(4), gama = x(5);
  Eigen::Matrix4d Tx;
  Tx << 1, -gama, beta, a,
        gama, 1, -alpha, b,
        -beta, alpha, 1, c,
        0, 0, 0, 1;
  return Tx;
}

}  // namespace velunor
