#pragma once
// Colour error inside the faces of a run on a synthetic scene: the textured mesh and the
// vertex colours, both against what the photographs show there.

#include <Eigen/Core>
#include <iosfwd>
#include <string>
#include <vector>

#include "camera/vertex_flags.h"
#include "tools/colored_surface.h"
#include "tools/textured_obj.h"

namespace velunor {

// Where every face is sampled: barycentric coordinates (rows, summing to 1), the centroids
// of the 16 triangles of the face split in a 4 x 4 grid, then its three corners.
std::vector<Eigen::Vector3d> face_sample_pattern();

struct TextureEvaluation {
  long faces = 0;           // of the mesh
  long faces_seen = 0;      // with all three corners seen by some true view
  long faces_textured = 0;  // of all faces, with a page and texture coordinates
  long faces_counted = 0;   // seen and, when there is a texture, textured: the RMSEs' faces
  long samples = 0;         // points counted, face_sample_pattern's per counted face
  bool has_texture = false;
  double texture_rmse = 0, vertex_rmse = 0;  // 0..255, over the channels of the samples
  double gap_mean = 0, gap_max = 0;  // samples' distance to the photographed surface, mesh units
  // Per face the RMSE (0..255) of its points, texture and vertex colours; -1 for a face not
  // counted (and for the texture when there is none): where the error lies.
  std::vector<double> face_texture_rmse, face_vertex_rmse;
};

// Compares, at face_sample_pattern's points of every counted face of `F` (the scene's mesh,
// vertices V), the texture of `textured` (null: none) and the vertex colours `C` (n x 3,
// 0..255) interpolated barycentrically with the colour of `truth` nearest to the point
// (0..255, unshaded, the views' mean exposure: what the vertex colours are measured against).
// A face counts when `seen` flags its three corners.
TextureEvaluation compare_face_colors(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                      const Eigen::MatrixXd& C, const VertexFlags& seen,
                                      const TexturedMesh* textured, const ColoredSurface& truth);

// Evaluates the run folder `run_dir` (colored_mesh.ply, and textured_mesh.obj with its MTL
// and pages when there) on the native scene `scene_dir`: its mesh data/out.obj, its truth
// truth/fine_mesh.ply (what the photographs show), else the mesh with truth/true_colors.ply,
// and truth/seen_vertices.txt. False with `error` naming the file when one is missing or
// broken, or the textured mesh is not the scene's mesh; a missing textured_mesh.obj is no
// error (has_texture false).
bool evaluate_texture(const std::string& scene_dir, const std::string& run_dir,
                      TextureEvaluation& evaluation, std::string& error);

// One line per face of `evaluation`: "face texture_rmse vertex_rmse", faces from 0.
void print_face_errors(const TextureEvaluation& evaluation, std::ostream& out);

// A short report, or one line of key=value pairs when `one_line`.
void print_texture_evaluation(const TextureEvaluation& evaluation, bool one_line,
                              std::ostream& out);

}  // namespace velunor
