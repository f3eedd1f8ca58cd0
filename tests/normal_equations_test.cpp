#include "pose/normal_equations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace velunor {
namespace {

// Rows of widely varying magnitude (or small integers, whose sums are exact in any order).
void random_rows(Eigen::Index vertices, unsigned seed, bool integers, MatrixX6d& J,
                 Eigen::VectorXd& r) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> value(0.0, 1.0);
  std::uniform_real_distribution<double> exponent(-3.0, 3.0);
  std::uniform_int_distribution<int> small(-50, 50);
  J.resize(3 * vertices, 6);
  r.resize(3 * vertices);
  for (Eigen::Index i = 0; i < J.rows(); ++i) {
    for (int c = 0; c < 6; ++c)
      J(i, c) = integers ? small(rng) : value(rng) * std::pow(10.0, exponent(rng));
    r(i) = integers ? small(rng) : value(rng) * std::pow(10.0, exponent(rng));
  }
}

void accumulate(const MatrixX6d& J_r, const Eigen::VectorXd& r, Matrix6d& JtJ, Vector6d& g) {
  NormalEquations equations;
  for (Eigen::Index k = 0; k < J_r.rows() / 3; ++k)
    equations.add(J_r.middleRows<3>(3 * k), r.segment<3>(3 * k));
  equations.finish(JtJ, g);
}

// Vertex counts around and across the chunk length, and far beyond it.
std::vector<Eigen::Index> vertex_counts() {
  const Eigen::Index chunk = NormalEquations::kChunkVertices;
  return {1, 2, 3, 16, chunk - 1, chunk, chunk + 1, 2 * chunk + 5, 4321, 100000};
}

TEST(NormalEquations, MatchTheStackedProductsWithinRounding) {
  for (const Eigen::Index count : vertex_counts()) {
    MatrixX6d J_r;
    Eigen::VectorXd r;
    random_rows(count, static_cast<unsigned>(count), false, J_r, r);
    // The plain stacked form, and the sums of the terms' magnitudes that bound its rounding.
    const Matrix6d JtJ_expected = J_r.transpose() * J_r;
    const Vector6d g_expected = -(J_r.transpose() * r);
    const Matrix6d JtJ_scale = J_r.cwiseAbs().transpose() * J_r.cwiseAbs();
    const Vector6d g_scale = J_r.cwiseAbs().transpose() * r.cwiseAbs();

    Matrix6d JtJ;
    Vector6d g;
    accumulate(J_r, r, JtJ, g);
    for (int a = 0; a < 6; ++a) {
      for (int b = 0; b < 6; ++b)
        EXPECT_LE(std::fabs(JtJ(a, b) - JtJ_expected(a, b)), 1e-12 * JtJ_scale(a, b))
            << count << " vertices, (" << a << ", " << b << ")";
      EXPECT_LE(std::fabs(g(a) - g_expected(a)), 1e-12 * g_scale(a)) << count << " vertices, " << a;
    }
    EXPECT_EQ(JtJ, JtJ.transpose()) << count;
  }
}

TEST(NormalEquations, ExactWhereEverySumIsExact) {
  // Integer rows: every partial sum is exact, so a row lost, repeated or paired with the wrong
  // entry of r shows however the sums are grouped.
  for (const Eigen::Index count : vertex_counts()) {
    MatrixX6d J_r;
    Eigen::VectorXd r;
    random_rows(count, 7 * static_cast<unsigned>(count), true, J_r, r);
    Matrix6d JtJ;
    Vector6d g;
    accumulate(J_r, r, JtJ, g);
    EXPECT_EQ(JtJ, Matrix6d(J_r.transpose() * J_r)) << count;
    EXPECT_EQ(g, Vector6d(-(J_r.transpose() * r))) << count;
  }
}

TEST(NormalEquations, RawStorageAddsAsTheMatrixForm) {
  MatrixX6d J_r;
  Eigen::VectorXd r;
  random_rows(3 * NormalEquations::kChunkVertices, 5, false, J_r, r);
  NormalEquations raw;
  for (Eigen::Index k = 0; k < J_r.rows() / 3; ++k) {
    const Matrix36d rows = J_r.middleRows<3>(3 * k);
    const Eigen::Vector3d rk = r.segment<3>(3 * k);
    raw.add(rows.data(), rk.data());
  }
  Matrix6d JtJ_raw, JtJ;
  Vector6d g_raw, g;
  raw.finish(JtJ_raw, g_raw);
  accumulate(J_r, r, JtJ, g);
  EXPECT_EQ(JtJ_raw, JtJ);
  EXPECT_EQ(g_raw, g);
}

TEST(NormalEquations, NoRowsGiveZeros) {
  NormalEquations equations;
  Matrix6d JtJ = Matrix6d::Constant(7);
  Vector6d g = Vector6d::Constant(7);
  equations.finish(JtJ, g);
  EXPECT_EQ(JtJ, Matrix6d::Zero());
  EXPECT_EQ(g, Vector6d::Zero());
  for (int a = 0; a < 6; ++a) EXPECT_FALSE(std::signbit(g(a))) << a;
}

}  // namespace
}  // namespace velunor
