#pragma once
// Seam levelling: additive colour corrections per vertex and chart that close the colour jumps
// where charts from different photographs meet, spread smoothly over each chart.

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <array>
#include <vector>

namespace velunor {

struct SeamProblem {
  // Per unknown (a vertex in one chart): the chart's colour there, before correction.
  std::vector<Eigen::Vector3d> colours;
  // Pairs of unknowns at the same vertex in two charts: their corrected colours should agree.
  std::vector<std::array<int, 2>> seams;
  // Pairs of unknowns joined by a face edge inside one chart: their corrections should agree.
  std::vector<std::array<int, 2>> edges;
};

struct SeamWeights {
  double smoothness = 0.1;  // per chart edge, against 1 per seam pair
  double size = 1e-3;       // per unknown, keeps the corrections small and the system regular
};

// The normal equations A g = rhs (A: unknowns x unknowns, symmetric positive definite; rhs:
// unknowns x 3, a column per channel) of the least-squares problem level_seams solves.
void seam_normal_equations(const SeamProblem& problem, const SeamWeights& weights,
                           Eigen::SparseMatrix<double>& A, Eigen::MatrixXd& rhs);

// Per unknown the correction g minimising
//   sum over seams (c_a + g_a - c_b - g_b)^2 + smoothness sum over edges (g_a - g_b)^2
//   + size sum g^2,
// per channel, as one sparse least-squares problem solved by conjugate gradients (Jacobi
// preconditioner) to a relative residual of `tolerance`: a direct factorisation of the
// mesh-wide system took tens of seconds and most of a gigabyte on 500k faces.
std::vector<Eigen::Vector3d> level_seams(const SeamProblem& problem, const SeamWeights& weights,
                                         double tolerance = 1e-6);

// The mean over seams of the colour difference's length, |c_a - c_b|; 0 without seams.
double mean_seam_jump(const std::vector<Eigen::Vector3d>& colours,
                      const std::vector<std::array<int, 2>>& seams);

}  // namespace velunor
