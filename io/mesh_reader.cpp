#include "io/mesh_reader.h"

#include <CGAL/IO/OBJ.h>
#include <CGAL/IO/OFF.h>
#include <CGAL/IO/PLY.h>
#include <CGAL/Simple_cartesian.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "io/off_normalise.h"

namespace velunor {
namespace {

using Point = CGAL::Simple_cartesian<double>::Point_3;

// Largest element count any container of the reader may reach: a corrupt count in a
// header or a face must fail instead of allocating far more than the file could hold.
thread_local std::size_t max_count = 0;

struct CountTooLarge : std::exception {
  const char* what() const noexcept override { return "a count exceeds what the file can hold"; }
};

// A vector whose resize refuses counts beyond max_count; CGAL's readers size their
// outputs with resize() straight from header and face counts.
template <typename T>
struct BoundedVector : std::vector<T> {
  void resize(std::size_t n) {
    if (n > max_count) throw CountTooLarge();
    std::vector<T>::resize(n);
  }
};

using Polygon = BoundedVector<std::size_t>;
using Points = BoundedVector<Point>;
using Polygons = BoundedVector<Polygon>;

// Parses a whole token as a decimal integer.
bool parse_integer(const std::string& text, long long& value) {
  if (text.empty()) return false;
  std::istringstream in(text);
  in >> value;
  return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

// Rewrites an OBJ text into plain "v" and "f" lines with absolute 1-based indices: face
// corners "i/t/n" keep only i, relative (negative) indices are resolved against the
// vertices read so far, and every other statement is dropped. Reports index 0, relative
// indices reaching before the first vertex, indices beyond int, and malformed corners.
bool normalise_obj(std::istream& in, std::string& out, std::size_t& n_vertex_lines,
                   std::size_t& n_face_lines, std::string& error) {
  std::ostringstream text;
  std::string line;
  std::size_t line_number = 0;
  n_vertex_lines = 0;
  n_face_lines = 0;
  while (std::getline(in, line)) {
    ++line_number;
    std::istringstream tokens(line);
    std::string keyword;
    if (!(tokens >> keyword)) continue;
    if (keyword == "v") {
      ++n_vertex_lines;
      text << line << '\n';
    } else if (keyword == "f") {
      ++n_face_lines;
      text << 'f';
      std::string corner;
      while (tokens >> corner) {
        if (corner[0] == '#') break;
        long long index = 0;
        if (!parse_integer(corner.substr(0, corner.find('/')), index)) {
          error = "line " + std::to_string(line_number) + ": bad face corner \"" + corner + "\"";
          return false;
        }
        if (index == 0) {
          error = "line " + std::to_string(line_number) + ": face index 0 (indices start at 1)";
          return false;
        }
        if (index < 0) {
          index += static_cast<long long>(n_vertex_lines) + 1;
          if (index < 1) {
            error = "line " + std::to_string(line_number) + ": relative face index " + corner +
                    " reaches before the first vertex";
            return false;
          }
        }
        // CGAL reads indices as int and silently ends the face at one it cannot read.
        if (index > std::numeric_limits<int>::max()) {
          error = "line " + std::to_string(line_number) + ": face index " + corner + " too large";
          return false;
        }
        text << ' ' << index;
      }
      text << '\n';
    }
  }
  if (in.bad()) {
    error = "read error";
    return false;
  }
  out = text.str();
  return true;
}

bool is_scalar_type(const std::string& type) {
  static const char* const kTypes[] = {"char",   "int8",    "uchar",  "uint8",  "short", "int16",
                                       "ushort", "uint16",  "int",    "int32",  "uint",  "uint32",
                                       "float",  "float32", "double", "float64"};
  for (const char* t : kTypes)
    if (type == t) return true;
  return false;
}

// Checks the PLY header for what CGAL's reader does not survive: a property before any
// element, coordinates of a type it cannot convert, a halfedge element, lists with
// 32-bit counts (one corrupt count would allocate gigabytes), and element counts that are
// not whole numbers or exceed `file_size` (CGAL wraps "-90" to 2^64 - 90 and loops over
// that many items of an element it skips, even one without properties).
bool check_ply_header(std::istream& in, std::uintmax_t file_size, std::string& error) {
  std::string line;
  std::size_t line_number = 0;
  std::string element;
  bool has_x = false, has_y = false, has_z = false, has_vertex = false;
  while (std::getline(in, line)) {
    ++line_number;
    std::istringstream tokens(line);
    std::string keyword;
    tokens >> keyword;
    const std::string where = "header line " + std::to_string(line_number) + ": ";
    if (line_number == 1) {
      if (keyword != "ply") {
        error = "not a PLY file";
        return false;
      }
      continue;
    }
    if (keyword == "end_header") {
      if (has_vertex && !(has_x && has_y && has_z)) {
        error = "vertex element lacks x, y or z";
        return false;
      }
      return true;
    }
    if (keyword == "element") {
      std::string count_text;
      tokens >> element >> count_text;
      long long count = 0;
      if (!parse_integer(count_text, count) || count < 0) {
        error = where + "bad element count \"" + count_text + "\"";
        return false;
      }
      if (static_cast<unsigned long long>(count) > file_size) {
        error = where + "element count " + count_text + " exceeds what the file can hold";
        return false;
      }
      if (element == "halfedge") {
        error = where + "unsupported element \"halfedge\"";
        return false;
      }
      has_vertex = has_vertex || element == "vertex" || element == "vertices";
    } else if (keyword == "property") {
      if (element.empty()) {
        error = where + "property before any element";
        return false;
      }
      std::string type, name;
      tokens >> type >> name;
      if (type == "list") {
        const std::string count_type = name;
        std::string item_type;
        tokens >> item_type >> name;
        if (count_type != "uchar" && count_type != "uint8" && count_type != "char" &&
            count_type != "int8" && count_type != "ushort" && count_type != "uint16" &&
            count_type != "short" && count_type != "int16") {
          error = where + "list count type \"" + count_type + "\" not supported (8 or 16 bits)";
          return false;
        }
        if (!is_scalar_type(item_type)) {
          error = where + "unknown type \"" + item_type + "\"";
          return false;
        }
      } else if (!is_scalar_type(type)) {
        error = where + "unknown type \"" + type + "\"";
        return false;
      }
      if (element == "vertex" || element == "vertices") {
        if (name == "x" || name == "y" || name == "z") {
          if (type != "float" && type != "float32" && type != "double" && type != "float64") {
            error = where + "coordinate " + name + " must be float or double";
            return false;
          }
          (name == "x" ? has_x : name == "y" ? has_y : has_z) = true;
        }
      }
    }
  }
  error = "PLY header has no end_header";
  return false;
}

// Reads the polygon soup of `path` with the reader of `extension`. `error` gets the
// reason on failure.
bool read_soup(const std::string& path, const std::string& extension, std::uintmax_t file_size,
               Points& points, Polygons& polygons, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    error = "cannot open file";
    return false;
  }
  const auto quiet = CGAL::parameters::verbose(false);
  bool ok = false;
  if (extension == "obj") {
    std::string normalised;
    std::size_t n_vertex_lines = 0, n_face_lines = 0;
    if (!normalise_obj(in, normalised, n_vertex_lines, n_face_lines, error)) return false;
    if (n_vertex_lines == 0) {
      error = "has no vertices";
      return false;
    }
    if (n_face_lines == 0) {
      error = "has no faces";
      return false;
    }
    std::istringstream soup(normalised);
    ok = CGAL::IO::read_OBJ(soup, points, polygons, quiet);
  } else if (extension == "off") {
    std::string normalised;
    if (!normalise_off(in, normalised, error)) return false;
    std::istringstream soup(normalised);
    ok = CGAL::IO::read_OFF(soup, points, polygons, quiet);
  } else {
    if (!check_ply_header(in, file_size, error)) return false;
    in.clear();
    in.seekg(0);
    ok = CGAL::IO::read_PLY(in, points, polygons, quiet);
  }
  if (!ok) {
    error = "not a readable " + extension + " file (malformed, truncated or index out of range)";
    return false;
  }
  return true;
}

}  // namespace

bool read_triangle_mesh(const std::string& path, Eigen::MatrixXd& V, Eigen::MatrixXi& F,
                        std::string& error) {
  const auto fail = [&](const std::string& reason) {
    error = path + ": " + reason;
    return false;
  };

  const std::size_t dot = path.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  if (extension != "obj" && extension != "off" && extension != "ply")
    return fail("unknown mesh format \"" + extension + "\" (obj, off or ply expected)");

  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return fail("no such file");
  if (!std::filesystem::is_regular_file(status)) return fail("not a regular file");
  const std::uintmax_t file_size = std::filesystem::file_size(path, ec);
  if (ec) return fail("cannot read file size");

  Points points;
  Polygons polygons;
  // Every vertex, face and corner takes at least two bytes of the file.
  max_count = static_cast<std::size_t>(file_size / 2 + 16);
  try {
    std::string reason;
    if (!read_soup(path, extension, file_size, points, polygons, reason)) return fail(reason);
  } catch (const CountTooLarge& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(std::string("reading failed: ") + e.what());
  }

  const std::size_t n = points.size();
  if (n == 0) return fail("has no vertices");
  if (polygons.empty()) return fail("has no faces");
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return fail("has too many vertices");

  std::size_t n_triangles = 0;
  for (std::size_t f = 0; f < polygons.size(); ++f) {
    const Polygon& polygon = polygons[f];
    if (polygon.size() < 3)
      return fail("face " + std::to_string(f) + " has " + std::to_string(polygon.size()) +
                  " corners (at least 3 needed)");
    for (std::size_t index : polygon) {
      if (index >= n)
        return fail("face " + std::to_string(f) + " refers to vertex " + std::to_string(index) +
                    " but there are only " + std::to_string(n) + " vertices");
    }
    n_triangles += polygon.size() - 2;
  }
  if (n_triangles > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return fail("has too many faces");

  Eigen::MatrixXd V_read(n, 3);
  for (std::size_t i = 0; i < n; ++i) {
    const Point& p = points[i];
    V_read.row(i) << p.x(), p.y(), p.z();
    if (!V_read.row(i).allFinite())
      return fail("vertex " + std::to_string(i) + " has a coordinate that is not finite");
  }

  // Fan triangulation (0, i, i + 1) keeps the polygon's orientation.
  Eigen::MatrixXi F_read(n_triangles, 3);
  Eigen::Index row = 0;
  for (const Polygon& polygon : polygons) {
    for (std::size_t i = 1; i + 1 < polygon.size(); ++i) {
      F_read.row(row++) << static_cast<int>(polygon[0]), static_cast<int>(polygon[i]),
          static_cast<int>(polygon[i + 1]);
    }
  }
  V.swap(V_read);
  F.swap(F_read);
  return true;
}

}  // namespace velunor
