#pragma once
// The version of CGAL, whose polygon-soup reader reads the meshes.

namespace velunor {

// CGAL_VERSION_STR of the headers this program was built with, e.g. "5.5.1".
const char* cgal_version();

}  // namespace velunor
