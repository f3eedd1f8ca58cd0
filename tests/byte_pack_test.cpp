/*
 * Packs values, strings and matrices into one byte string and reads them back with the same types
 * in the same order.
 */
#include "app/byte_pack.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velunor {
namespace {

TEST(BytePack, ValuesStringsAndMatricesComeBackInOrder) {
  Eigen::MatrixXd V(2, 3);
  V << 1.5, -2, 3e-300, 4, 5, std::nan("");
  const Eigen::MatrixXi F = Eigen::MatrixXi::Constant(0, 3, 7);
  Eigen::Matrix4d pose = Eigen::Matrix4d::Random();
  BytePacker p;
  p.put(42);
  // The explicit length 9 keeps the zero byte; built from the pointer alone, the string would end
  // after "with".
  p.put_string(std::string("with\0zero", 9));
  p.put_matrix(V);
  p.put_matrix(F);
  p.put_string("");
  p.put_matrix(pose);
  p.put(true);
  const std::string bytes = p.take();

  ByteReader r(bytes);
  EXPECT_EQ(r.get<int>(), 42);
  EXPECT_EQ(r.get_string(), std::string("with\0zero", 9));
  Eigen::MatrixXd V2;
  r.get_matrix(V2);
  ASSERT_EQ(V2.rows(), 2);
  ASSERT_EQ(V2.cols(), 3);
  // NaN never equals itself, so the last column is checked entry by entry.
  EXPECT_EQ(V2.leftCols(2), V.leftCols(2));
  EXPECT_EQ(V2(0, 2), 3e-300);
  EXPECT_TRUE(std::isnan(V2(1, 2)));
  // Starts at 5 x 5 so that reading the 0 x 3 matrix has to shrink it.
  Eigen::MatrixXi F2 = Eigen::MatrixXi::Ones(5, 5);
  r.get_matrix(F2);
  EXPECT_EQ(F2.rows(), 0);
  EXPECT_EQ(F2.cols(), 3);
  EXPECT_EQ(r.get_string(), "");
  Eigen::Matrix4d pose2;
  r.get_matrix(pose2);
  EXPECT_EQ(pose2, pose);
  EXPECT_FALSE(r.at_end());
  EXPECT_TRUE(r.get<bool>());
  EXPECT_TRUE(r.at_end());
}

}  // namespace
}  // namespace velunor
