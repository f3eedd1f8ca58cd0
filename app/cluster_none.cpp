// A build without MPI: every run is one process.
#include "app/cluster.h"

namespace velunor {

bool built_with_mpi() { return false; }

std::optional<std::string> mpi_library_version() { return std::nullopt; }

std::unique_ptr<Cluster> join_cluster(int&, char**&, std::string& notice) {
  notice.clear();
  if (started_by_launcher())
    notice =
        "started by an MPI launcher, but this build has no MPI: every process "
        "runs the whole run on its own\n";
  return std::make_unique<SingleProcess>();
}

}  // namespace velunor
