// The stream-based mesh reader the in-memory readers replaced, kept as the reference they
// are compared against: istringstream pre-passes per format, then CGAL's readers.

#include "helpers/reference_mesh_reader.h"

#include <CGAL/IO/OBJ.h>
#include <CGAL/IO/OFF.h>
#include <CGAL/IO/PLY.h>
#include <CGAL/Simple_cartesian.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velunor::test {
namespace {

// The tokens of one line after its comment ('#' to the end) is cut off.
struct OffLine {
  std::size_t number = 0;
  std::vector<std::string> tokens;
};

// Reads the next line that holds a token; false at the end of the text.
bool off_next_line(std::istream& in, std::size_t& line_number, OffLine& line) {
  std::string text;
  while (std::getline(in, text)) {
    ++line_number;
    const std::size_t hash = text.find('#');
    if (hash != std::string::npos) text.resize(hash);
    std::istringstream words(text);
    line.number = line_number;
    line.tokens.clear();
    std::string token;
    while (words >> token) line.tokens.push_back(token);
    if (!line.tokens.empty()) return true;
  }
  return false;
}

// A whole token as a non-negative decimal integer that fits in `long long`.
bool off_parse_count(const std::string& text, long long& value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  std::istringstream in(text);
  in >> value;
  return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

// A whole token as a finite number.
bool off_parse_coordinate(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double value = 0;
  in >> value;
  return !in.fail() && in.peek() == std::char_traits<char>::eof() && std::isfinite(value);
}

std::string off_at_line(std::size_t number) { return "line " + std::to_string(number) + ": "; }

bool normalise_off(std::istream& in, std::string& out, std::string& error) {
  std::size_t line_number = 0;
  OffLine line;
  std::size_t next = 0;  // first token of `line` not yet used
  // The header's tokens may share lines in any way; the vertex lines start after them.
  const auto next_token = [&](std::string& token) {
    if (next == line.tokens.size()) {
      if (!off_next_line(in, line_number, line)) return false;
      next = 0;
    }
    token = line.tokens[next++];
    return true;
  };

  std::string keyword;
  if (!next_token(keyword)) {
    error = "empty OFF file";
    return false;
  }
  std::string kind = keyword;
  if (kind.rfind("ST", 0) == 0) kind = kind.substr(2);
  if (kind != "OFF" && kind != "COFF" && kind != "NOFF" && kind != "CNOFF") {
    if (kind.find("OFF") != std::string::npos)
      error = off_at_line(line.number) + "OFF variant \"" + keyword + "\" not supported";
    else
      error = off_at_line(line.number) + "not an OFF file (header \"" + keyword + "\")";
    return false;
  }
  long long counts[3] = {0, 0, 0};
  const char* const kCountNames[3] = {"vertex count", "face count", "edge count"};
  for (int k = 0; k < 3; ++k) {
    std::string token;
    if (!next_token(token)) {
      error = std::string("header ends before its ") + kCountNames[k];
      return false;
    }
    if (k == 0 && token == "BINARY") {
      error = off_at_line(line.number) + "binary OFF not supported";
      return false;
    }
    if (!off_parse_count(token, counts[k])) {
      error = off_at_line(line.number) + "bad " + kCountNames[k] + " \"" + token + "\"";
      return false;
    }
  }
  // CGAL reads the counts as int.
  if (counts[0] > std::numeric_limits<int>::max() || counts[1] > std::numeric_limits<int>::max()) {
    error = "vertex or face count beyond 2147483647";
    return false;
  }
  const long long n_vertices = counts[0];
  const long long n_faces = counts[1];

  std::ostringstream text;
  text << "OFF\n" << n_vertices << ' ' << n_faces << " 0\n";
  // The rest of the last header line, if any, is the first vertex line.
  const auto take_line = [&]() {
    if (next < line.tokens.size()) {
      line.tokens.erase(line.tokens.begin(), line.tokens.begin() + static_cast<long>(next));
      next = line.tokens.size();
      return true;
    }
    if (!off_next_line(in, line_number, line)) return false;
    next = line.tokens.size();
    return true;
  };
  for (long long v = 0; v < n_vertices; ++v) {
    if (!take_line()) {
      error = "declares " + std::to_string(n_vertices) + " vertices but holds only " +
              std::to_string(v);
      return false;
    }
    if (line.tokens.size() < 3) {
      error = off_at_line(line.number) + "vertex " + std::to_string(v) +
              " has fewer than 3 coordinates";
      return false;
    }
    for (int k = 0; k < 3; ++k) {
      if (!off_parse_coordinate(line.tokens[k])) {
        error = off_at_line(line.number) + "vertex " + std::to_string(v) +
                " has a bad coordinate \"" + line.tokens[k] + "\"";
        return false;
      }
    }
    text << line.tokens[0] << ' ' << line.tokens[1] << ' ' << line.tokens[2] << '\n';
  }
  for (long long f = 0; f < n_faces; ++f) {
    if (!take_line()) {
      error = "declares " + std::to_string(n_faces) + " faces but holds only " + std::to_string(f);
      return false;
    }
    const std::string where = off_at_line(line.number) + "face " + std::to_string(f);
    long long n_corners = 0;
    if (!off_parse_count(line.tokens[0], n_corners)) {
      error = where + " has a bad corner count \"" + line.tokens[0] + "\"";
      return false;
    }
    if (n_corners > static_cast<long long>(line.tokens.size()) - 1) {
      error = where + " declares " + line.tokens[0] + " corners but lists fewer";
      return false;
    }
    text << n_corners;
    for (long long k = 1; k <= n_corners; ++k) {
      const std::string& token = line.tokens[static_cast<std::size_t>(k)];
      long long index = 0;
      if (!off_parse_count(token, index)) {
        error = where + " has a bad vertex index \"" + token + "\"";
        return false;
      }
      if (index >= n_vertices) {
        error = where + " refers to vertex " + token + " but there are only " +
                std::to_string(n_vertices) + " vertices";
        return false;
      }
      text << ' ' << index;
    }
    text << '\n';
  }
  if (in.bad()) {
    error = "read error";
    return false;
  }
  out = text.str();
  return true;
}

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

// Whether `token` spells nan or inf(inity), any case, with an optional sign.
bool is_non_finite_word(std::string token) {
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) token.erase(0, 1);
  for (char& c : token) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return token == "nan" || token == "inf" || token == "infinity";
}

// Rewrites an OBJ text into plain "v" and "f" lines with absolute 1-based indices: face
// corners "i/t/n" keep only i, relative (negative) indices are resolved against the
// vertices read so far, and every other statement is dropped. Reports index 0, relative
// indices reaching before the first vertex, indices beyond int, and malformed corners.
bool normalise_obj(std::istream& in, std::string& out, std::size_t& n_vertex_lines,
                   std::size_t& n_face_lines, std::string& non_finite, std::string& error) {
  bool first_bad_vertex = false;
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
      if (!first_bad_vertex) {
        double x = 0, y = 0, z = 0;
        tokens.imbue(std::locale::classic());
        if (!(tokens >> x >> y >> z)) {
          first_bad_vertex = true;
          tokens.clear();
          std::string word;
          tokens >> word;
          if (is_non_finite_word(word))
            non_finite = "line " + std::to_string(line_number) + ": vertex " +
                         std::to_string(n_vertex_lines - 1) + " has a coordinate that is not finite";
        }
      }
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

// Reads one value of PLY scalar `type` from an ASCII body, as the type it is stored as.
bool read_ascii_scalar(std::istream& in, const std::string& type) {
  if (type == "float" || type == "float32") {
    float v = 0;
    return static_cast<bool>(in >> v);
  }
  if (type == "double" || type == "float64") {
    double v = 0;
    return static_cast<bool>(in >> v);
  }
  if (type == "int" || type == "int32") {
    int v = 0;
    return static_cast<bool>(in >> v);
  }
  if (type == "uint" || type == "uint32") {
    unsigned int v = 0;
    return static_cast<bool>(in >> v);
  }
  if (type == "char" || type == "int8" || type == "short" || type == "int16") {
    short v = 0;
    return static_cast<bool>(in >> v);
  }
  unsigned short v = 0;
  return static_cast<bool>(in >> v);
}

// For an ASCII PLY that CGAL refused: walks the body to its first unreadable value and, when
// that is a vertex coordinate written as nan or inf, names the vertex in `error`. Headers the
// walk does not follow (a format line that is not the second, an empty header line, a short
// property line) are left to the generic verdict.
bool ascii_ply_non_finite_vertex(std::istream& in, std::string& error) {
  struct Property {
    bool is_list = false;
    std::string count_type, type, name;
  };
  struct Element {
    std::string name;
    long long count = 0;
    std::vector<Property> properties;
  };
  std::vector<Element> elements;
  std::string line;
  std::size_t line_number = 0;
  bool header_done = false;
  while (!header_done && std::getline(in, line)) {
    ++line_number;
    std::istringstream tokens(line);
    std::string keyword;
    if (!(tokens >> keyword)) return false;
    if (line_number == 2) {
      std::string kind, version;
      if (keyword != "format" || !(tokens >> kind >> version) || kind != "ascii") return false;
    } else if (keyword == "end_header") {
      header_done = true;
    } else if (keyword == "element") {
      Element e;
      tokens >> e.name >> e.count;
      elements.push_back(e);
    } else if (keyword == "property" && !elements.empty()) {
      Property p;
      if (!(tokens >> p.type)) return false;
      if (p.type == "list") {
        p.is_list = true;
        if (!(tokens >> p.count_type >> p.type >> p.name)) return false;
      } else if (!(tokens >> p.name)) {
        return false;
      }
      elements.back().properties.push_back(p);
    }
  }
  if (!header_done) return false;
  in.imbue(std::locale::classic());
  long long vertices = 0;
  for (const Element& e : elements) {
    const bool is_vertex = e.name == "vertex" || e.name == "vertices";
    // A coordinate is the first property of its name; a repeated one is read and dropped.
    std::vector<bool> is_coordinate(e.properties.size(), false);
    for (const char* axis : {"x", "y", "z"})
      for (std::size_t k = 0; k < e.properties.size(); ++k)
        if (e.properties[k].name == axis) {
          is_coordinate[k] = true;
          break;
        }
    for (long long item = 0; item < e.count; ++item) {
      for (std::size_t k = 0; k < e.properties.size(); ++k) {
        const Property& p = e.properties[k];
        if (p.is_list) {
          unsigned short count = 0;
          if (!(in >> count)) return false;
          for (unsigned k = 0; k < count; ++k)
            if (!read_ascii_scalar(in, p.type)) return false;
          continue;
        }
        if (read_ascii_scalar(in, p.type)) continue;
        if (!is_vertex || !is_coordinate[k]) return false;
        in.clear();
        std::string word;
        in >> word;
        if (!is_non_finite_word(word)) return false;
        error = "vertex " + std::to_string(vertices) + " has a coordinate that is not finite";
        return true;
      }
      if (is_vertex) ++vertices;
    }
  }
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
    std::string non_finite;
    if (!normalise_obj(in, normalised, n_vertex_lines, n_face_lines, non_finite, error))
      return false;
    if (n_vertex_lines == 0) {
      error = "has no vertices";
      return false;
    }
    if (n_face_lines == 0) {
      error = "has no faces";
      return false;
    }
    if (!non_finite.empty()) {
      error = non_finite;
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
    if (!ok) {
      in.clear();
      in.seekg(0);
      if (ascii_ply_non_finite_vertex(in, error)) return false;
    }
  }
  if (!ok) {
    error = "not a readable " + extension + " file (malformed, truncated or index out of range)";
    return false;
  }
  return true;
}

}  // namespace

bool read_triangle_mesh_reference(const std::string& path, Eigen::MatrixXd& V, Eigen::MatrixXi& F,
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
  } catch (const std::length_error&) {
    // A PLY list count that is negative or was read past the end of the file.
    return fail(std::string("not a readable ") + extension +
                " file (malformed, truncated or index out of range)");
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
      if (index >= n && static_cast<long long>(index) < 0)
        return fail("face " + std::to_string(f) + " refers to vertex " +
                    std::to_string(static_cast<long long>(index)) + ", a negative index");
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

}  // namespace velunor::test
