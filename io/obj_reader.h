#pragma once
// Wavefront OBJ text into a polygon soup.

#include <string>
#include <string_view>

#include "io/polygon_soup.h"

namespace velunor {

// Reads the "v" and "f" statements of the OBJ text into `soup` (other statements are
// skipped). A vertex is the first three numbers after "v"; a face corner "i/t/n" keeps
// only i, 1-based, and a negative i counts back from the vertices read so far. Fails, with
// the reason (and line number where there is one) in `reason`, on a malformed corner,
// index 0, a relative index reaching before the first vertex, an index beyond int, no
// vertices, no faces, a vertex without three readable numbers or an index beyond the
// vertex count plus one (the soup's own check catches the last one left).
bool read_obj_soup(std::string_view text, PolygonSoup& soup, std::string& reason);

}  // namespace velunor
