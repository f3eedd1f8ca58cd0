/*
 * Moves a scene's data between memory and disk: OBJ and PLY meshes, camera poses, run settings and
 * per-vertex flags. The functions share no state; those that touch a file return false on failure
 * and leave the reason in `error`. Writers check the result of closing as well, since buffered
 * bytes may reach the disk only then. PLY writing and reading meet in the byte layout of a vertex
 * row, but colours go in as 0..1 and come back as 0..255.
 */
#include "tools/scene_io.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "io/pose_file.h"

namespace velunor {
namespace {

// The constant false lets a caller set the message and leave in one statement.
bool fail(std::string& error, const std::string& path, const std::string& problem) {
  error = path + ": " + problem;
  return false;
}

// Byte size of a PLY scalar type, 0 when unknown.
int ply_type_size(const std::string& type) {
  if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") return 1;
  if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") return 2;
  if (type == "int" || type == "uint" || type == "int32" || type == "uint32") return 4;
  if (type == "float" || type == "float32") return 4;
  if (type == "double" || type == "float64") return 8;
  return 0;
}

// Reads one little-endian scalar of `type` at `p` as a double (the machine is little-endian).
double read_scalar(const std::string& type, const char* p) {
  // The signedness is spelled out because plain char may be signed: byte 200 must give 200 here,
  // not -56.
  if (type == "uchar" || type == "uint8") return static_cast<unsigned char>(*p);
  if (type == "char" || type == "int8") return static_cast<signed char>(*p);
  if (type == "float" || type == "float32") {
    float f;
    // A property can start at any byte of a row, so the value is copied out instead of read
    // through a cast pointer, which needs alignment.
    std::memcpy(&f, p, 4);
    return f;
  }
  if (type == "double" || type == "float64") {
    double d;
    std::memcpy(&d, p, 8);
    return d;
  }
  if (type == "short" || type == "int16") {
    std::int16_t s;
    std::memcpy(&s, p, 2);
    return s;
  }
  if (type == "ushort" || type == "uint16") {
    std::uint16_t s;
    std::memcpy(&s, p, 2);
    return s;
  }
  if (type == "int" || type == "int32") {
    std::int32_t s;
    std::memcpy(&s, p, 4);
    return s;
  }
  // What remains is uint or uint32. Callers must already have refused types for which
  // ply_type_size gives 0, or an unknown name would be read here as four bytes.
  std::uint32_t s;
  std::memcpy(&s, p, 4);
  return s;
}

}  // namespace

bool write_obj(const std::string& path, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
               std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return fail(error, path, "cannot be opened for writing");
  // Seventeen significant digits are enough for a double to come back unchanged when the text is
  // parsed.
  for (Eigen::Index i = 0; i < V.rows(); ++i)
    std::fprintf(file, "v %.17g %.17g %.17g\n", V(i, 0), V(i, 1), V(i, 2));
  // OBJ counts vertices from 1, so the row 0 1 2 is written as "f 1 2 3".
  for (Eigen::Index i = 0; i < F.rows(); ++i)
    std::fprintf(file, "f %d %d %d\n", F(i, 0) + 1, F(i, 1) + 1, F(i, 2) + 1);
  // The error state has to be taken before fclose ends the handle. The close comes first in the
  // condition below, so the file is closed even when an earlier print failed.
  const bool ok = std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !ok) return fail(error, path, "write failed");
  return true;
}

bool read_scene_poses(const std::string& path, Poses& poses, std::string& error) {
  std::string problem;
  // Any message from the reader counts as a failure, even when it returns true; that is what makes
  // this reading strict.
  if (!read_pose_file(poses, path, PoseFileLayout(), &problem) || !problem.empty()) {
    error = problem.empty() ? path + ": cannot be read" : problem;
    return false;
  }
  return true;
}

bool write_run_config(const std::string& path, const std::string& meshfile,
                      const std::string& posefile, const std::string& out_dir, int iter_max,
                      int iter_max_T, const Intrinsics& intrinsic_params, std::string& error) {
  std::ofstream out(path);
  if (!out) return fail(error, path, "cannot be opened for writing");
  // Affects only the four intrinsics; the counts are integers and print in full anyway.
  out.precision(17);
  // The lines carry no names, so a value is identified by its position alone: changing this order
  // changes the meaning of the file.
  out << meshfile << '\n'
      << posefile << '\n'
      << out_dir << '\n'
      << iter_max << '\n'
      << iter_max_T << '\n';
  out << intrinsic_params.fx << '\n'
      << intrinsic_params.fy << '\n'
      << intrinsic_params.cx << '\n'
      << intrinsic_params.cy << '\n';
  // Closing flushes the buffer and sets the stream's fail state if that does not succeed, so the
  // test must come after it.
  out.close();
  if (!out) return fail(error, path, "write failed");
  return true;
}

namespace {

// Binary little-endian PLY of V and F, with colours when C is given.
bool write_ply(const std::string& path, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
               const Eigen::MatrixXd* C, std::string& error) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return fail(error, path, "cannot be opened for writing");
  out << "ply\nformat binary_little_endian 1.0\nelement vertex " << V.rows()
      << "\nproperty double x\nproperty double y\nproperty double z\n"
      << (C ? "property uchar red\nproperty uchar green\nproperty uchar blue\n" : "")
      << "element face " << F.rows() << "\nproperty list uchar int vertex_indices\nend_header\n";
  std::vector<char> buffer;
  // A coloured vertex takes 3 * 8 + 3 = 27 bytes and a face 1 + 3 * 4 = 13. Without colours this
  // reserves more than is used, which does not alter the file.
  buffer.reserve(static_cast<std::size_t>(V.rows()) * 27 + static_cast<std::size_t>(F.rows()) * 13);
  auto put = [&buffer](const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    buffer.insert(buffer.end(), c, c + n);
  };
  for (Eigen::Index i = 0; i < V.rows(); ++i) {
    // One coordinate at a time: Eigen stores these matrices by column, so a row is not contiguous
    // in memory.
    for (int k = 0; k < 3; ++k) put(&V(i, k), 8);
    // A null C ends this loop at once, in step with the header, which then declares no colour
    // properties.
    for (int k = 0; C && k < 3; ++k) {
      // Clamping comes before the conversion because a byte would wrap: 1.2 would give 306 and be
      // stored as 50. In range, 0.5 gives 127.5 and rounds to 128.
      const unsigned char byte =
          static_cast<unsigned char>(std::lround(std::clamp((*C)(i, k), 0.0, 1.0) * 255.0));
      put(&byte, 1);
    }
  }
  for (Eigen::Index i = 0; i < F.rows(); ++i) {
    const unsigned char three = 3;
    put(&three, 1);
    // Indices stay 0-based here, unlike in the OBJ.
    for (int k = 0; k < 3; ++k) put(&F(i, k), 4);
  }
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  out.close();
  if (!out) return fail(error, path, "write failed");
  return true;
}

}  // namespace

bool write_rgb_ply(const std::string& path, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                   const Eigen::MatrixXd& C, std::string& error) {
  return write_ply(path, V, F, &C, error);
}

bool write_mesh_ply(const std::string& path, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                    std::string& error) {
  return write_ply(path, V, F, nullptr, error);
}

bool read_rgb_ply(const std::string& path, Eigen::MatrixXd& V, Eigen::MatrixXd& C,
                  std::string& error) {
  // Works in three steps: the header yields the vertex properties, these yield a byte offset per
  // wanted value, and the rows are then picked apart by offset. V and C are not touched until all
  // vertex bytes have been read, so a failure leaves them as they were.
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, path, "cannot be opened");
  std::string line;
  if (!std::getline(in, line) || line != "ply") return fail(error, path, "not a PLY file");
  long vertex_count = -1;
  bool in_vertex = false, seen_element = false, binary_le = false;
  std::vector<std::pair<std::string, std::string>> properties;  // (type, name) of a vertex
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "end_header") break;
    if (word == "format") {
      std::string format;
      words >> format;
      binary_le = format == "binary_little_endian";
    } else if (word == "element") {
      std::string name;
      long count = -1;
      words >> name >> count;
      // The data is read straight after the header with nothing skipped, so another element in
      // front would be taken for vertices.
      if (!seen_element && name != "vertex")
        return fail(error, path, "the vertex element must come first");
      if (name == "vertex") vertex_count = count;
      // Properties of later elements are passed over; otherwise the index list of the faces would
      // be refused as an unsupported type.
      in_vertex = name == "vertex";
      seen_element = true;
    } else if (word == "property" && in_vertex) {
      std::string type, name;
      words >> type >> name;
      if (type == "list" || ply_type_size(type) == 0)
        return fail(error, path, "unsupported vertex property type " + type);
      properties.emplace_back(type, name);
    }
  }
  // Leaving the loop through end_header keeps the stream good; running out of lines does not.
  if (!in) return fail(error, path, "header ends early");
  if (!binary_le) return fail(error, path, "only binary little-endian PLY is read");
  // The bound is checked before the count sizes an allocation. Zero vertices are accepted and give
  // matrices without rows.
  if (vertex_count < 0 || vertex_count > 500000000L)
    return fail(error, path, "missing or bad vertex count");
  const char* wanted[6] = {"x", "y", "z", "red", "green", "blue"};
  int offset[6] = {-1, -1, -1, -1, -1, -1};
  std::string type[6];
  int stride = 0;
  // Unwanted properties such as normals still advance the stride, so the values behind them are
  // found. A file from write_rgb_ply gives offsets 0, 8, 16, 24, 25, 26 and stride 27. If a name
  // occurs twice, the last one counts.
  for (const auto& [t, name] : properties) {
    for (int k = 0; k < 6; ++k)
      if (name == wanted[k]) {
        offset[k] = stride;
        type[k] = t;
      }
    stride += ply_type_size(t);
  }
  for (int k = 0; k < 6; ++k)
    if (offset[k] < 0) return fail(error, path, std::string("no vertex property ") + wanted[k]);
  std::vector<char> data(static_cast<std::size_t>(vertex_count) * stride);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  // Only a short read is an error; whatever follows the vertices is ignored.
  if (in.gcount() != static_cast<std::streamsize>(data.size()))
    return fail(error, path, "file ends inside the vertices");
  V.resize(vertex_count, 3);
  C.resize(vertex_count, 3);
  for (long i = 0; i < vertex_count; ++i) {
    const char* row = data.data() + static_cast<std::size_t>(i) * stride;
    for (int k = 0; k < 3; ++k) {
      V(i, k) = read_scalar(type[k], row + offset[k]);
      C(i, k) = read_scalar(type[k + 3], row + offset[k + 3]);
    }
  }
  return true;
}

VertexFlags seen_by_any(const std::vector<VertexFlags>& seen, std::size_t n) {
  VertexFlags any(n, false);
  // Views may differ in length: a missing entry counts as not seen and entries past n are ignored.
  // With no views at all, every flag is false.
  for (const VertexFlags& flags : seen)
    for (std::size_t k = 0; k < any.size() && k < flags.size(); ++k) any[k] = any[k] || flags[k];
  return any;
}

bool write_vertex_flags(const std::string& path, const VertexFlags& flags, std::string& error) {
  std::string text = std::to_string(flags.size()) + "\n";
  text.reserve(text.size() + flags.size() * 2);
  for (bool flag : flags) {
    text += flag ? '1' : '0';
    text += '\n';
  }
  std::ofstream out(path, std::ios::binary);
  if (!out) return fail(error, path, "cannot be opened for writing");
  out << text;
  out.close();
  if (!out) return fail(error, path, "write failed");
  return true;
}

bool read_vertex_flags(const std::string& path, VertexFlags& flags, std::string& error) {
  std::ifstream in(path);
  if (!in) return fail(error, path, "cannot be opened");
  long count = -1;
  if (!(in >> count) || count < 0 || count > 500000000L)
    return fail(error, path, "missing or bad count");
  flags.assign(static_cast<std::size_t>(count), false);
  for (long i = 0; i < count; ++i) {
    int flag = -1;
    // Other numbers are refused, not taken as true. The message counts flags from 0, and `flags`
    // then holds only the values read so far.
    if (!(in >> flag) || (flag != 0 && flag != 1))
      return fail(error, path, "bad or missing flag " + std::to_string(i));
    flags[i] = flag == 1;
  }
  return true;
}

}  // namespace velunor
