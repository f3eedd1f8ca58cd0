#include "app/run_environment.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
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

void keep_freed_memory_for_reuse() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if ((tunables != nullptr && std::strstr(tunables, "malloc") != nullptr) ||
      std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr ||
      std::getenv("MALLOC_TRIM_THRESHOLD_") != nullptr)
    return;
  // Blocks up to 32 MiB (the most malloc allows) come from the heap, not from a mapping of
  // their own that is unmapped on free; up to 256 MiB freed at the heap's top stays there.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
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

int thread_index() {
#ifdef _OPENMP
  return omp_get_thread_num();
#else
  return 0;
#endif
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace velunor
