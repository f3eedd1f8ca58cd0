#pragma once
// PLY body into a polygon soup, for headers the body reader takes.

#include <string>
#include <string_view>

#include "io/ply_header.h"
#include "io/polygon_soup.h"

namespace velunor {

// Reads the body of the PLY `text` laid out by `header` (complete, from read_ply_header)
// into `soup`: the x, y, z of every vertex element (a missing one reads 0) and the
// "vertex_indices" (else "vertex_index") lists of int or uint of every face element, other
// elements and properties read and dropped. Returns false, with `soup` unspecified, at
// anything it does not read: a value that does not parse, a file that ends early, a list
// count beyond the bytes left, a face element without such a list. The caller then hands
// the file to the general reader, whose verdict stands. Except: a vertex coordinate of an
// ASCII body written as nan or inf fails with that vertex named in `verdict`, which then
// stands.
bool read_ply_body(std::string_view text, const PlyHeader& header, PolygonSoup& soup,
                   std::string& verdict);

}  // namespace velunor
