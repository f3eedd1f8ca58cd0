#pragma once
// The reference mesh reader the in-memory readers are compared against.

#include <Eigen/Core>
#include <string>

namespace velunor::test {

// Reads `path` as read_triangle_mesh did with stream-based pre-passes and CGAL's readers:
// same contract, same messages. For comparisons only; it is several times slower.
bool read_triangle_mesh_reference(const std::string& path, Eigen::MatrixXd& V, Eigen::MatrixXi& F,
                                  std::string& error);

}  // namespace velunor::test
