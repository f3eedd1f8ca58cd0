#pragma once
// What a run sets up in its process before reading anything: folder and threads.

#include <chrono>
#include <string>
#include <vector>

namespace velunor {

// Changes the working directory to each of `directories` in turn (a relative one is taken
// from the one before, as make -C does). False, with `error` naming the folder and the
// reason, at the first that cannot be entered.
bool enter_directories(const std::vector<std::string>& directories, std::string& error);

// Keeps memory the process frees for its next allocations instead of handing it back to the
// system, unless the user tuned malloc through its environment variables. Each depth render
// allocates and frees tens of megabytes in the GL driver; returned to the system, every page of
// them faults again on the next view, and those faults cost more than the drawing.
void keep_freed_memory_for_reuse();

// Makes the parallel sections use `threads` threads (> 0).
void use_threads(int threads);

// The number of threads a parallel section would use.
int thread_count();

// The calling thread's number in its parallel section, from 0; 0 outside one.
int thread_index();

// Seconds since `start`, for phase timings.
double seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace velunor
