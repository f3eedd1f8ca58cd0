#include "app/cluster.h"

#include <cstdlib>

namespace velunor {

bool started_by_launcher() {
  // Open MPI's mpirun, PMIx launchers (srun --mpi=pmix, prrte) and PMI-1/2 launchers (srun
  // --mpi=pmi2, MPICH's hydra) each leave one of these in every process they start.
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

bool any_error(Cluster& cluster, const std::string& error, std::string& first_error) {
  first_error.clear();
  if (!cluster.distributed()) {
    first_error = error;
    return !error.empty();
  }
  for (const std::string& e : cluster.all_gather(error))
    if (!e.empty()) {
      first_error = e;
      return true;
    }
  return false;
}

}  // namespace velunor
