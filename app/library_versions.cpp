/*
 * Gathers the version texts into one record. OpenCV's and Eigen's come from header macros, so they
 * name what was compiled against, not a library loaded at run time.
 */
#include "app/library_versions.h"

#include <Eigen/Core>
#include <opencv2/core/version.hpp>

#include "app/cluster.h"
#include "app/command_line.h"
#include "io/cgal_version.h"

namespace velunor {

LibraryVersions library_versions() {
  LibraryVersions v;
  v.program = program_version();
  v.opencv = CV_VERSION;
  v.eigen = std::to_string(EIGEN_WORLD_VERSION) + "." + std::to_string(EIGEN_MAJOR_VERSION) +
            "." + std::to_string(EIGEN_MINOR_VERSION);
  v.cgal = cgal_version();
  v.mpi = mpi_library_version();
  return v;
}

}  // namespace velunor
