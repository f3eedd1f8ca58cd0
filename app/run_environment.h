#pragma once
// What a run sets up in its process before reading anything: folder and threads.

#include <string>
#include <vector>

namespace velunor {

// Changes the working directory to each of `directories` in turn (a relative one is taken
// from the one before, as make -C does). False, with `error` naming the folder and the
// reason, at the first that cannot be entered.
bool enter_directories(const std::vector<std::string>& directories, std::string& error);

// Makes the parallel sections use `threads` threads (> 0).
void use_threads(int threads);

// The number of threads a parallel section would use.
int thread_count();

}  // namespace velunor
