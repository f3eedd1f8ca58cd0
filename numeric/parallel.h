#pragma once
// When a loop over the mesh's vertices is worth a thread team.

namespace velunor {

// Below this many vertices a thread team costs more than the work it would share (idle
// threads spin between parallel sections), so small meshes run on one thread.
constexpr long kParallelMinVertices = 1024;

}  // namespace velunor
