#pragma once
// The Gauss-Newton normal equations JtJ = J^T J and g = -J^T r of a stacked residual, summed
// from a few rows at a time.

#include <Eigen/Core>

#include "pose/residual.h"

namespace velunor {

// Collects the rows of J (k x 6) and r (k) three at a time, in order, and yields exactly,
// bit for bit, what Eigen's products `J_r_t * J_r` and `-J_r_t * r` over the whole stacked
// J_r (with J_r_t its transpose, both stored) give: g is summed row by row as Eigen's
// coefficient-based product sums it, and JtJ is handed to Eigen's matrix product one blocking
// depth of rows at a time, which is how that product walks the rows anyway. So only one
// block of rows (a few hundred) is ever stored instead of all k.
class NormalEquations {
 public:
  // `total_rows` is k, the number of rows that will be added (a multiple of 3).
  explicit NormalEquations(Eigen::Index total_rows);

  // Adds three rows of J and the matching entries of r.
  void add(const Matrix36d& J_rows, const Eigen::Vector3d& r_rows);

  // JtJ and g over all rows added. Every row announced must have been added.
  void finish(Matrix6d& JtJ, Vector6d& g);

  // How many rows go into one product block for k rows; k itself when k needs no blocking.
  static Eigen::Index block_rows(Eigen::Index total_rows);

 private:
  void flush();

  Eigen::Index total_rows_;
  Eigen::Matrix<double, 6, Eigen::Dynamic> block_t_;  // 6 x block rows, transposed rows of J
  Eigen::Index filled_ = 0;                           // rows of the current block so far
  Matrix6d JtJ_ = Matrix6d::Zero();
  Vector6d g_ = Vector6d::Zero();
};

}  // namespace velunor
