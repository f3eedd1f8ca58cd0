#pragma once
// The Gauss-Newton normal equations JtJ = J^T J and g = -J^T r of a stacked residual, summed
// three rows (one vertex) at a time without storing J.

#include <Eigen/Core>

#include "pose/residual.h"

namespace velunor {

// JtJ (symmetric) from the sums of its upper triangle (jtj, row by row: (0,0), (0,1), ...,
// (5,5)) and g = -J^T r from the sums of J^T r.
void normal_equations_from_sums(const double jtj[21], const double jtr[6], Matrix6d& JtJ,
                                Vector6d& g);

// Sums J^T J (its upper triangle, 21 entries) and J^T r over the rows of J (k x 6) and r (k)
// added three at a time. The rows are summed into a chunk of kChunkVertices vertices, and
// each chunk's partial sums are added onto the total in chunk order, so the result depends
// only on the rows and their order, on no library's internals and on no thread count. Rounding
// differs from the stacked product (J^T * J over all rows) only in the order of the additions.
// A run prints the view error to 1e-6, about 1e-10 of its size on large scenes: there the last
// digit of late iterations can differ from that of a build that adds in another order, since
// last-bit differences in the steps grow over the iterations (to about 1e-9 of the error).
class NormalEquations {
 public:
  // Vertices (three rows each) per chunk: long enough that the per-chunk additions cost
  // nothing, short enough that a chunk's sums stay close in magnitude to its terms.
  static constexpr int kChunkVertices = 256;

  // Adds one vertex's three rows of J and the matching entries of r.
  inline void add(const Matrix36d& J_rows, const Eigen::Vector3d& r_rows) {
    add(J_rows.data(), r_rows.data());
  }
  // The same from raw storage: J column-major 3 x 6 (J[3 * a + row]) and r[row].
  inline void add(const double* J, const double* r) {
    int t = 0;
    for (int a = 0; a < 6; ++a) {
      const double a0 = J[3 * a], a1 = J[3 * a + 1], a2 = J[3 * a + 2];
      for (int b = a; b < 6; ++b, ++t)
        chunk_jtj_[t] += a0 * J[3 * b] + a1 * J[3 * b + 1] + a2 * J[3 * b + 2];
      chunk_jtr_[a] += a0 * r[0] + a1 * r[1] + a2 * r[2];
    }
    if (++chunk_count_ == kChunkVertices) close_chunk();
  }
  // One vertex of a weighted sum, w J^T J and w J^T r, from WJ = w J (column-major 3 x 6, as J
  // is): the terms are WJ_a . J_b and WJ_a . r, each added as add() adds J_a . J_b.
  inline void add_weighted(const double* WJ, const double* J, const double* r) {
    int t = 0;
    for (int a = 0; a < 6; ++a) {
      const double a0 = WJ[3 * a], a1 = WJ[3 * a + 1], a2 = WJ[3 * a + 2];
      for (int b = a; b < 6; ++b, ++t)
        chunk_jtj_[t] += a0 * J[3 * b] + a1 * J[3 * b + 1] + a2 * J[3 * b + 2];
      chunk_jtr_[a] += a0 * r[0] + a1 * r[1] + a2 * r[2];
    }
    if (++chunk_count_ == kChunkVertices) close_chunk();
  }
  // A vertex that adds nothing but still counts towards its chunk, so that the chunks are
  // fixed runs of kChunkVertices vertices of the input whichever of them add terms.
  inline void skip() {
    if (++chunk_count_ == kChunkVertices) close_chunk();
  }

  // JtJ (symmetric) and g = -J^T r over every row added; zeros when none was.
  void finish(Matrix6d& JtJ, Vector6d& g);

 private:
  void close_chunk();

  double chunk_jtj_[21] = {};  // upper triangle, row by row: (0,0), (0,1), ..., (5,5)
  double chunk_jtr_[6] = {};
  int chunk_count_ = 0;
  double jtj_[21] = {};
  double jtr_[6] = {};
};

}  // namespace velunor
