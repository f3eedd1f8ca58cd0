/*
 * Folds each chunk's sums into the totals, then unpacks the totals into a full symmetric matrix
 * and a negated right-hand side.
 */
#include "pose/normal_equations.h"

namespace velunor {

void NormalEquations::close_chunk() {
  for (int t = 0; t < 21; ++t) {
    jtj_[t] += chunk_jtj_[t];
    chunk_jtj_[t] = 0.0;
  }
  for (int a = 0; a < 6; ++a) {
    jtr_[a] += chunk_jtr_[a];
    chunk_jtr_[a] = 0.0;
  }
  chunk_count_ = 0;
}

void normal_equations_from_sums(const double jtj[21], const double jtr[6], Matrix6d& JtJ,
                                Vector6d& g) {
  int t = 0;
  for (int a = 0; a < 6; ++a) {
    // t advances with b through the packed triangle: row 0 takes 0 to 5, so (1,1) is entry 6.
    for (int b = a; b < 6; ++b, ++t) {
      JtJ(a, b) = jtj[t];
      JtJ(b, a) = jtj[t];
    }
    // 0 - sum rather than -sum, so that no rows give +0 and not -0.
    g(a) = 0.0 - jtr[a];
  }
}

void NormalEquations::finish(Matrix6d& JtJ, Vector6d& g) {
  // Adds the last, partly filled chunk, whose rows would otherwise be missing.
  if (chunk_count_ > 0) close_chunk();
  normal_equations_from_sums(jtj_, jtr_, JtJ, g);
}

}  // namespace velunor
