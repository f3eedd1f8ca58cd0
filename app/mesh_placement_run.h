#pragma once
// The mesh's placement in the run: with the input model's tie points, whether they lie on the
// mesh (else the mesh is in other units or another frame) and, with --align-mesh, the
// similarity that puts them there, applied to the cameras and the tie points.

#include "app/command_line.h"
#include "app/run_state.h"

namespace velunor {

// With --align-mesh, aligns the scene's tie points to its mesh and moves the estimate's poses
// and the tie points by the fit (the mesh stays); then checks the tie points against the mesh.
// Writes what it found to state.record.placement, the transform on standard error; a
// borderline placement is a warning. Returns false, after an error message with the figures
// and what to check (process 0 alone writes), when the mesh is misplaced. Without tie points
// it checks nothing, and --align-mesh is a warning.
bool place_mesh(const CommandLine& line, bool leader, RunState& state);

}  // namespace velunor
