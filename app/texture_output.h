#pragma once
// The textured mesh among a run's outputs.

#include <string>
#include <vector>

#include "app/run_state.h"

namespace velunor {

// Textures the run's mesh from the photographs this process holds (every view in a run of one
// process; under MPI process 0's own block, the others' faces then take vertex colours) and
// writes into `dir` textured_mesh.obj, textured_mesh.mtl and textured_mesh_K.png, pages of side
// `page_side`; each written file, as `shown_dir`/name, is appended to `written`. Tells the
// labelling's, packing's and seams' figures and the time taken on standard error. False, after
// a message naming the file, when a file cannot be written.
bool write_textured_mesh(const RunState& s, const std::string& dir, const std::string& shown_dir,
                         int page_side, std::vector<std::string>& written);

}  // namespace velunor
