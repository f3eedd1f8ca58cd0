#pragma once
// CGAL's OFF and PLY readers into a polygon soup.

#include <cstddef>
#include <string>
#include <string_view>

#include "io/polygon_soup.h"

namespace velunor {

enum class CgalFormat { kOff, kPly };

// Reads `text` (plain OFF from normalise_off, or a checked PLY file) with CGAL's reader of
// `format` into `soup`. No container may grow beyond `max_count` elements: a corrupt count
// fails instead of allocating. Fails with the reason in `reason`.
bool read_soup_with_cgal(std::string_view text, CgalFormat format, std::size_t max_count,
                         PolygonSoup& soup, std::string& reason);

}  // namespace velunor
