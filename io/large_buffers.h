#pragma once
// Memory for the large images a run keeps for its whole length.

#include <opencv2/core.hpp>

namespace velunor {

// An OpenCV allocator for large, long-lived buffers: each buffer of 2 MiB or more is a mapping
// of its own, aligned to 2 MiB and offered to the kernel for transparent huge pages, so that
// first touching it costs one page fault per 2 MiB instead of one per 4 KiB (on a virtual
// machine a fault costs microseconds). The mapping ends at the buffer's last 4 KiB page, so no
// more is resident than with OpenCV's own allocator. Smaller buffers come from the heap.
// Set it on a Mat (`m.allocator = large_buffer_allocator();`) before creating the Mat's data.
// Lives until the program ends.
cv::MatAllocator* large_buffer_allocator();

}  // namespace velunor
