#include "texture/seam_levelling.h"

#include <Eigen/IterativeLinearSolvers>

namespace velunor {

void seam_normal_equations(const SeamProblem& problem, const SeamWeights& weights,
                           Eigen::SparseMatrix<double>& A, Eigen::MatrixXd& rhs) {
  const int n = static_cast<int>(problem.colours.size());
  // Each pair term w (g_a - g_b - d)^2 adds w to (a,a), (b,b), -w to (a,b), (b,a), and w d,
  // -w d to the right-hand side.
  std::vector<Eigen::Triplet<double>> entries;
  rhs = Eigen::MatrixXd::Zero(n, 3);
  const auto pair = [&entries](int a, int b, double w) {
    entries.emplace_back(a, a, w);
    entries.emplace_back(b, b, w);
    entries.emplace_back(a, b, -w);
    entries.emplace_back(b, a, -w);
  };
  for (const auto& s : problem.seams) {
    pair(s[0], s[1], 1.0);
    const Eigen::Vector3d d = problem.colours[s[1]] - problem.colours[s[0]];
    rhs.row(s[0]) += d.transpose();
    rhs.row(s[1]) -= d.transpose();
  }
  for (const auto& e : problem.edges) pair(e[0], e[1], weights.smoothness);
  for (int i = 0; i < n; ++i) entries.emplace_back(i, i, weights.size);
  A.resize(n, n);
  A.setFromTriplets(entries.begin(), entries.end());
}

std::vector<Eigen::Vector3d> level_seams(const SeamProblem& problem, const SeamWeights& weights,
                                         double tolerance) {
  const int n = static_cast<int>(problem.colours.size());
  std::vector<Eigen::Vector3d> corrections(n, Eigen::Vector3d::Zero());
  if (n == 0 || problem.seams.empty()) return corrections;
  Eigen::SparseMatrix<double> A;
  Eigen::MatrixXd rhs;
  seam_normal_equations(problem, weights, A, rhs);
  Eigen::MatrixXd g(n, 3);
  // The channels are independent systems with one matrix: one thread each where there are
  // threads. A channel whose solve does not converge keeps its partial result: it still
  // lowers the jumps, and no correction at all would be worse.
#pragma omp parallel for schedule(static, 1)
  for (int k = 0; k < 3; ++k) {
    Eigen::ConjugateGradient<Eigen::SparseMatrix<double>, Eigen::Lower | Eigen::Upper,
                             Eigen::DiagonalPreconditioner<double>>
        solver;
    solver.setTolerance(tolerance);
    solver.compute(A);
    g.col(k) = solver.solve(rhs.col(k));
  }
  if (!g.allFinite()) return corrections;
  for (int i = 0; i < n; ++i) corrections[i] = g.row(i).transpose();
  return corrections;
}

double mean_seam_jump(const std::vector<Eigen::Vector3d>& colours,
                      const std::vector<std::array<int, 2>>& seams) {
  if (seams.empty()) return 0;
  double sum = 0;
  for (const auto& s : seams) sum += (colours[s[0]] - colours[s[1]]).norm();
  return sum / seams.size();
}

}  // namespace velunor
