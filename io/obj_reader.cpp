/*
 * Scans OBJ text once, turning vertex statements into coordinates and face statements into
 * polygons of 0-based corners. A bad corner ends the scan at once, while an unreadable vertex is
 * only noted and reported after the last line, once missing vertices and missing faces have been
 * ruled out. A failed read may leave the soup partly filled.
 */
#include "io/obj_reader.h"

#include <limits>

#include "io/text_scan.h"

namespace velunor {
namespace {

std::string at_line(std::size_t number) { return "line " + std::to_string(number) + ": "; }

}  // namespace

bool read_obj_soup(std::string_view text, PolygonSoup& soup, std::string& reason) {
  soup = PolygonSoup();
  // A file of short lines holds at most this many vertices and corners.
  soup.xyz.reserve(text.size() / 8);
  soup.corners.reserve(text.size() / 4);

  std::size_t pos = 0, line_number = 0;
  // Counts vertex lines whether readable or not, so relative indices and reported vertex numbers
  // still follow the file after a bad vertex.
  std::size_t n_vertex_lines = 0, n_face_lines = 0;
  // Malformed corners anywhere outrank an unreadable vertex, whatever their order.
  bool bad_vertex = false;
  std::string vertex_reason;  // set when the first unreadable vertex is not finite
  long long max_index = 0;  // 1-based
  std::string_view line, keyword, corner;
  while (text::next_line(text, pos, line)) {
    ++line_number;
    std::size_t at = 0;
    if (!text::next_token(line, at, keyword)) continue;
    if (keyword == "v") {
      ++n_vertex_lines;
      double x = 0, y = 0, z = 0;
      // All three numbers are read before any is stored, so a line that fails at its third adds
      // nothing. After the first bad vertex no more coordinates are read, as the result is already
      // a failure.
      if (!bad_vertex && text::extract_double(line, at, x) && text::extract_double(line, at, y) &&
          text::extract_double(line, at, z)) {
        soup.xyz.push_back(x);
        soup.xyz.push_back(y);
        soup.xyz.push_back(z);
      } else if (!bad_vertex) {
        bad_vertex = true;
        if (text::at_non_finite_word(line, at))
          vertex_reason = at_line(line_number) + "vertex " + std::to_string(n_vertex_lines - 1) +
                          " has a coordinate that is not finite";
      }
    } else if (keyword == "f") {
      ++n_face_lines;
      while (text::next_token(line, at, corner)) {
        if (corner[0] == '#') break;
        long long index = 0;
        // Only the text before the first slash counts: "7/2/5" gives 7, and "7" alone is taken
        // whole because find returns npos.
        if (!text::parse_integer(corner.substr(0, corner.find('/')), index)) {
          reason = at_line(line_number) + "bad face corner \"" + std::string(corner) + "\"";
          return false;
        }
        if (index == 0) {
          reason = at_line(line_number) + "face index 0 (indices start at 1)";
          return false;
        }
        if (index < 0) {
          // With 5 vertex lines so far, -1 becomes 5 and -5 becomes 1, while -6 becomes 0 and is
          // refused.
          index += static_cast<long long>(n_vertex_lines) + 1;
          if (index < 1) {
            reason = at_line(line_number) + "relative face index " + std::string(corner) +
                     " reaches before the first vertex";
            return false;
          }
        }
        if (index > std::numeric_limits<int>::max()) {
          reason = at_line(line_number) + "face index " + std::string(corner) + " too large";
          return false;
        }
        // A face may name a vertex that comes later in the file, so the upper bound can be tested
        // only after the scan.
        if (index > max_index) max_index = index;
        soup.corners.push_back(static_cast<std::size_t>(index - 1));
      }
      soup.close_polygon();
    }
  }
  if (n_vertex_lines == 0) {
    reason = "has no vertices";
    return false;
  }
  if (n_face_lines == 0) {
    reason = "has no faces";
    return false;
  }
  // An index one past the last vertex is left to the soup's check, which names it.
  if (bad_vertex && !vertex_reason.empty()) {
    reason = vertex_reason;
    return false;
  }
  // With 8 vertices, a largest index of 9 passes (8 > 8 is false) and 10 is refused here.
  if (bad_vertex || max_index - 1 > static_cast<long long>(soup.vertex_count())) {
    reason = "not a readable obj file (malformed, truncated or index out of range)";
    return false;
  }
  return true;
}

}  // namespace velunor
