#pragma once
// The textured mesh among a run's outputs.

#include <string>
#include <vector>

#include "app/cluster.h"
#include "app/run_state.h"
#include "view/mesh_texture.h"

namespace velunor {

// Textures the run's mesh from every view's photograph and writes into `dir`
// textured_mesh.obj, textured_mesh.mtl and textured_mesh_K.png, pages of side `page_side`;
// each written file, as `shown_dir`/name, is appended to `written`. Every process calls it:
// under MPI the others send process 0 their views' photographs (8-bit) and visibility, and
// process 0 alone textures and writes. Tells the labelling's, packing's and seams' figures and
// the time taken on standard error. False, after a message naming the file, when a file cannot
// be written. On process 0 `shown`, when given, gets the texture for the viewer and preview,
// and `figures` the step's figures.
bool write_textured_mesh(Cluster& cluster, const RunState& s, const std::string& dir,
                         const std::string& shown_dir, int page_side,
                         std::vector<std::string>& written, MeshTexture* shown = nullptr,
                         TextureRecord* figures = nullptr);

}  // namespace velunor
