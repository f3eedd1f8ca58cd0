#pragma once
// The versions of the program and of the libraries it was built with, for report.json.

#include <optional>
#include <string>

namespace velunor {

struct LibraryVersions {
  std::string program;
  std::string opencv;  // CV_VERSION
  std::string eigen;   // world.major.minor
  std::string cgal;
  std::optional<std::string> mpi;  // the MPI library's own text; none in a build without MPI
};

LibraryVersions library_versions();

}  // namespace velunor
