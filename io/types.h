#pragma once
// Shared data types of a run.

#include <Eigen/Core>
#include <vector>

namespace velunor {

// One 4 x 4 pose per view, in view order; which frames they map says the name of the list
// (see camera/frames.h).
using Poses = std::vector<Eigen::Matrix4d>;

// One flag per mesh vertex: true when the view sees the vertex.
using VertexFlags = std::vector<bool>;

// Below this many vertices a thread team costs more than the work it would share (idle
// threads spin between parallel sections), so small meshes run on one thread.
constexpr long kParallelMinVertices = 1024;

}  // namespace velunor
