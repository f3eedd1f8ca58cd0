#include "app/run_environment.h"

#include <filesystem>
#ifdef _OPENMP
#include <omp.h>
#endif

namespace velunor {

bool enter_directories(const std::vector<std::string>& directories, std::string& error) {
  for (const std::string& dir : directories) {
    std::error_code ec;
    std::filesystem::current_path(dir, ec);
    if (ec) {
      error = "cannot change to folder '" + dir + "': " + ec.message();
      return false;
    }
  }
  return true;
}

void use_threads([[maybe_unused]] int threads) {
#ifdef _OPENMP
  omp_set_num_threads(threads);
#endif
}

int thread_count() {
#ifdef _OPENMP
  return omp_get_max_threads();
#else
  return 1;
#endif
}

}  // namespace velunor
