/*
 * Checks a coloured triangle mesh, builds its header text and whole binary body in memory, then
 * writes the two to the file. The public overloads differ only in passing a null or a real flag
 * pointer to the same writer, and that pointer decides the seen property in the header and the
 * seen byte in the body together. The body loops must emit values in the order the header declares
 * them, since a reader finds each value by that order.
 */
#include "io/ply_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace velunor {
namespace {

// Appends the bytes of `value` in little-endian order.
template <typename T>
void put_little_endian(std::vector<char>& buffer, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  const std::uint16_t probe = 1;
  const bool host_little = *reinterpret_cast<const unsigned char*>(&probe) == 1;
  if (!host_little) std::reverse(bytes, bytes + sizeof(T));
  buffer.insert(buffer.end(), bytes, bytes + sizeof(T));
}

// round(clamp(c, 0, 1) x 255); NaN counts as 0.
unsigned char color_byte(double c) {
  // Written as a negation so that NaN, for which c > 0 is false, ends here and never reaches
  // lround. A colour of 0.5 gives 127.5, which lround takes to 128.
  if (!(c > 0)) return 0;
  if (c >= 1) return 255;
  return static_cast<unsigned char>(std::lround(c * 255.0));
}

// Writes the file; `seen` null leaves the seen property out.
bool write_ply(const std::string& path, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
               const Eigen::MatrixXd& C, const VertexFlags* seen, std::string& error) {
  if (V.cols() != 3 || C.cols() != 3 || C.rows() != V.rows() || (F.size() > 0 && F.cols() != 3) ||
      (seen && seen->size() != static_cast<std::size_t>(V.rows()))) {
    error = path + ": mesh and colour sizes do not match; not written";
    return false;
  }
  // The size test comes first because Eigen's minCoeff and maxCoeff need a non-empty matrix.
  if (F.size() > 0 && (F.minCoeff() < 0 || F.maxCoeff() >= V.rows())) {
    error = path + ": a face index is out of range; not written";
    return false;
  }

  std::string header = "ply\nformat binary_little_endian 1.0\n";
  header += "element vertex " + std::to_string(V.rows()) + "\n";
  header += "property double x\nproperty double y\nproperty double z\n";
  header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  if (seen) header += "property uchar seen\n";
  header += "element face " + std::to_string(F.rows()) + "\n";
  header += "property list uchar int vertex_indices\nend_header\n";

  std::vector<char> body;
  // 27 is three 8-byte doubles and three colour bytes; 13 is the count byte and three 4-byte
  // indices.
  body.reserve(static_cast<std::size_t>(V.rows()) * 27 + static_cast<std::size_t>(F.rows()) * 13);
  for (Eigen::Index i = 0; i < V.rows(); ++i) {
    for (int k = 0; k < 3; ++k) put_little_endian(body, V(i, k));
    for (int k = 0; k < 3; ++k) body.push_back(static_cast<char>(color_byte(C(i, k))));
    if (seen) body.push_back((*seen)[static_cast<std::size_t>(i)] ? 1 : 0);
  }
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    body.push_back(3);
    for (int k = 0; k < 3; ++k) put_little_endian(body, static_cast<std::int32_t>(F(f, k)));
  }

  // Opened only after the checks, so a refused mesh leaves an existing file as it was.
  std::ofstream out(path, std::ios::binary);
  if (!out.is_open()) {
    error = path + ": cannot open for writing";
    return false;
  }
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  // Closed before the test, because buffered bytes may only be written out now, and that can fail.
  out.close();
  if (out.fail()) {
    error = path + ": writing failed";
    return false;
  }
  return true;
}

}  // namespace

bool write_colored_ply(const std::string& path, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                       const Eigen::MatrixXd& C, std::string& error) {
  return write_ply(path, V, F, C, nullptr, error);
}

bool write_colored_ply(const std::string& path, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                       const Eigen::MatrixXd& C, const VertexFlags& seen, std::string& error) {
  return write_ply(path, V, F, C, &seen, error);
}

}  // namespace velunor
