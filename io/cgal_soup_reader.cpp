#include "io/cgal_soup_reader.h"

#include <CGAL/IO/OFF.h>
#include <CGAL/IO/PLY.h>
#include <CGAL/Simple_cartesian.h>

#include <exception>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace velunor {
namespace {

using Point = CGAL::Simple_cartesian<double>::Point_3;

// Largest element count any container of the reader may reach.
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

}  // namespace

bool read_soup_with_cgal(std::string_view text, CgalFormat format, std::size_t max_count_in,
                         PolygonSoup& soup, std::string& reason) {
  max_count = max_count_in;
  Points points;
  Polygons polygons;
  std::istringstream in{std::string(text)};
  const auto quiet = CGAL::parameters::verbose(false);
  const std::string unreadable = std::string("not a readable ") +
                                 (format == CgalFormat::kOff ? "off" : "ply") +
                                 " file (malformed, truncated or index out of range)";
  try {
    const bool ok = format == CgalFormat::kOff ? CGAL::IO::read_OFF(in, points, polygons, quiet)
                                               : CGAL::IO::read_PLY(in, points, polygons, quiet);
    if (!ok) {
      reason = unreadable;
      return false;
    }
  } catch (const CountTooLarge& e) {
    reason = e.what();
    return false;
  } catch (const std::length_error&) {
    // CGAL sizes a PLY list from its count unchecked: a negative signed count, or one read
    // past the end of the file (left uninitialised), asks for more than a vector can hold.
    reason = unreadable;
    return false;
  }
  soup = PolygonSoup();
  soup.xyz.reserve(3 * points.size());
  for (const Point& p : points) {
    soup.xyz.push_back(p.x());
    soup.xyz.push_back(p.y());
    soup.xyz.push_back(p.z());
  }
  for (const Polygon& polygon : polygons) {
    soup.corners.insert(soup.corners.end(), polygon.begin(), polygon.end());
    soup.close_polygon();
  }
  return true;
}

}  // namespace velunor
