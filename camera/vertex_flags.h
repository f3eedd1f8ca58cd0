#pragma once
// Which mesh vertices a view sees.

#include <vector>

namespace velunor {

// One flag per mesh vertex, in vertex order: true when the view sees the vertex.
using VertexFlags = std::vector<bool>;

}  // namespace velunor
