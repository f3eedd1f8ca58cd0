#include "pose/normal_equations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace velunor {
namespace {

// Bit-for-bit equality, so that -0.0 and 0.0 or rounding in the last place count as different.
template <typename A, typename B>
bool same_bits(const Eigen::MatrixBase<A>& a, const Eigen::MatrixBase<B>& b) {
  const typename A::PlainObject pa = a;
  const typename B::PlainObject pb = b;
  return pa.size() == pb.size() &&
         std::memcmp(pa.data(), pb.data(), sizeof(double) * static_cast<size_t>(pa.size())) == 0;
}

// Rows of widely varying magnitude, so that the order of summation shows in the last bits.
void random_rows(Eigen::Index vertices, unsigned seed, MatrixX6d& J, Eigen::VectorXd& r) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> value(0.0, 1.0);
  std::uniform_real_distribution<double> exponent(-3.0, 3.0);
  J.resize(3 * vertices, 6);
  r.resize(3 * vertices);
  for (Eigen::Index i = 0; i < J.rows(); ++i) {
    for (int c = 0; c < 6; ++c) J(i, c) = value(rng) * std::pow(10.0, exponent(rng));
    r(i) = value(rng) * std::pow(10.0, exponent(rng));
  }
}

TEST(NormalEquations, BitIdenticalToEigensProductsOverTheStackedRows) {
  // Counts below, at and across the product's blocking depth, and far beyond it.
  const Eigen::Index block = NormalEquations::block_rows(3 * 100000);
  ASSERT_GE(block, 8);
  std::vector<Eigen::Index> counts = {1, 2, 3, 5, 16, 100, 1000, 4321, 100000};
  for (const Eigen::Index rows : {block - 3, block, block + 3, 2 * block + 6, 7 * block - 9})
    if (rows > 0) counts.push_back(rows / 3);
  for (const Eigen::Index count : counts) {
    MatrixX6d J_r;
    Eigen::VectorXd r;
    random_rows(count, static_cast<unsigned>(count), J_r, r);
    // The normal equations as written out with the whole Jacobian stored.
    const Eigen::Matrix<double, 6, Eigen::Dynamic> J_r_t = J_r.transpose();
    const Vector6d g_expected = -J_r_t * r;
    const Matrix6d JtJ_expected = J_r_t * J_r;

    NormalEquations equations(3 * count);
    for (Eigen::Index k = 0; k < count; ++k)
      equations.add(J_r.middleRows<3>(3 * k), r.segment<3>(3 * k));
    Matrix6d JtJ;
    Vector6d g;
    equations.finish(JtJ, g);
    EXPECT_TRUE(same_bits(JtJ, JtJ_expected)) << count << " vertices\n" << (JtJ - JtJ_expected);
    EXPECT_TRUE(same_bits(g, g_expected)) << count << " vertices\n" << (g - g_expected);
  }
}

TEST(NormalEquations, NoRowsGiveZeros) {
  NormalEquations equations(0);
  Matrix6d JtJ = Matrix6d::Constant(7);
  Vector6d g = Vector6d::Constant(7);
  equations.finish(JtJ, g);
  EXPECT_EQ(JtJ, Matrix6d::Zero());
  EXPECT_EQ(g, Vector6d::Zero());
}

TEST(NormalEquations, BlockRowsNeverExceedTheRowsAndShrinkOnlyLargeProblems) {
  for (const Eigen::Index rows : {3, 30, 300, 3000, 30000, 300000}) {
    const Eigen::Index block = NormalEquations::block_rows(rows);
    EXPECT_GT(block, 0) << rows;
    EXPECT_LE(block, rows) << rows;
  }
  EXPECT_EQ(NormalEquations::block_rows(30), 30);
  EXPECT_LT(NormalEquations::block_rows(300000), 300000);
}

}  // namespace
}  // namespace velunor
