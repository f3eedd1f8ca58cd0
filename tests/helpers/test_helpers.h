#pragma once
// Small helpers shared by the tests: approximate Eigen comparisons and scratch folders.

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <string>

namespace velunor::test {

// Largest absolute difference of two equally sized matrices, for EXPECT_LT(…, tol).
template <typename A, typename B>
double max_abs_diff(const Eigen::MatrixBase<A>& a, const Eigen::MatrixBase<B>& b) {
  EXPECT_EQ(a.rows(), b.rows());
  EXPECT_EQ(a.cols(), b.cols());
  if (a.rows() != b.rows() || a.cols() != b.cols()) return 1e300;
  return (a.template cast<double>() - b.template cast<double>()).cwiseAbs().maxCoeff();
}

// A fresh empty folder under the system's temp dir, removed when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;
  // Writes `text` to file(name) and returns that path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

// Reads a whole file; empty when it does not open.
std::string read_file(const std::string& path);

}  // namespace velunor::test
