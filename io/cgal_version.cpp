// Alone in its file: CGAL's headers are slow to compile, and only the mesh reader needs more.
#include "io/cgal_version.h"

#include <CGAL/version.h>

namespace velunor {

const char* cgal_version() { return CGAL_VERSION_STR; }

}  // namespace velunor
