#include "pose/normal_equations.h"

#include <cassert>

namespace velunor {
namespace {

using RowsT = Eigen::Matrix<double, 6, Eigen::Dynamic>;
using BlockT = Eigen::Block<RowsT, 6, Eigen::Dynamic, true>;  // leading columns of a RowsT
using BlockProduct =
    Eigen::internal::generic_product_impl<BlockT, Eigen::Transpose<const BlockT>, Eigen::DenseShape,
                                          Eigen::DenseShape, Eigen::GemmProduct>;

// The rows below which Eigen evaluates `6 x k times k x 6` coefficient by coefficient instead
// of with its blocked matrix product (EIGEN_GEMM_TO_COEFFBASED_THRESHOLD counts k + 6 + 6).
bool coefficient_based(Eigen::Index rows) {
  return rows > 0 && rows + 6 + 6 < EIGEN_GEMM_TO_COEFFBASED_THRESHOLD;
}

}  // namespace

Eigen::Index NormalEquations::block_rows(Eigen::Index total_rows) {
  // The depth blocking Eigen's product picks for a 6 x k times k x 6 product on one thread.
  Eigen::Index k = total_rows, m = 6, n = 6;
  Eigen::internal::computeProductBlockingSizes<double, double, 1>(k, m, n, Eigen::Index(1));
  return k;
}

NormalEquations::NormalEquations(Eigen::Index total_rows)
    : total_rows_(total_rows), block_t_(6, total_rows > 0 ? block_rows(total_rows) : 0) {
  assert(total_rows % 3 == 0);
}

void NormalEquations::add(const Matrix36d& J_rows, const Eigen::Vector3d& r_rows) {
  for (int row = 0; row < 3; ++row) {
    const double r = r_rows(row);
    for (int a = 0; a < 6; ++a) {
      const double j = J_rows(row, a);
      // As the coefficient-based product of -J^T and r does it: negate, multiply, add on.
      g_(a) += -j * r;
      block_t_(a, filled_) = j;
    }
    if (++filled_ == block_t_.cols() && !coefficient_based(total_rows_)) flush();
  }
}

void NormalEquations::flush() {
  if (filled_ == 0) return;
  const BlockT rows_t(block_t_, 0, 0, 6, filled_);
  // Eigen's product adds each block's sum onto the result: the same call on one block alone.
  BlockProduct::scaleAndAddTo(JtJ_, rows_t, rows_t.transpose(), 1.0);
  filled_ = 0;
}

void NormalEquations::finish(Matrix6d& JtJ, Vector6d& g) {
  if (coefficient_based(total_rows_)) {
    // So few rows that the whole product is evaluated coefficient by coefficient.
    assert(filled_ == total_rows_);
    const RowsT J_r_t = block_t_.leftCols(filled_);
    const MatrixX6d J_r = J_r_t.transpose();
    JtJ_ = J_r_t * J_r;
    filled_ = 0;
  }
  flush();
  JtJ = JtJ_;
  g = g_;
}

}  // namespace velunor
