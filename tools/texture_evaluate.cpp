/*
 * Measures how well a run's colours match the true ones inside the faces, once for the texture and
 * once for colours interpolated from the vertices. evaluate_texture loads scene and run, checks
 * that they describe the same mesh and passes them to compare_face_colors, which samples a fixed
 * pattern on each counted face. The print functions only format the result. Errors are on the
 * 0..255 scale, and -1 marks a face that was not counted.
 */
#include "tools/texture_evaluate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "io/mesh_reader.h"
#include "tools/scene_io.h"

namespace velunor {

std::vector<Eigen::Vector3d> face_sample_pattern() {
  constexpr int kGrid = 4;
  std::vector<Eigen::Vector3d> pattern;
  auto put = [&pattern](double b1, double b2) { pattern.emplace_back(1.0 - b1 - b2, b1, b2); };
  // Cuts the triangle into 16 equal cells and takes their centroids: 10 upright cells and 6
  // inverted ones, which exist only where i + j < 3. For i = j = 0 the weights are (10/12, 1/12,
  // 1/12) and (8/12, 2/12, 2/12). With the corners added below, a face gets 19 points.
  for (int i = 0; i < kGrid; ++i)
    for (int j = 0; i + j < kGrid; ++j) {
      put((i + 1.0 / 3.0) / kGrid, (j + 1.0 / 3.0) / kGrid);
      if (i + j + 1 < kGrid) put((i + 2.0 / 3.0) / kGrid, (j + 2.0 / 3.0) / kGrid);
    }
  pattern.emplace_back(1, 0, 0);
  pattern.emplace_back(0, 1, 0);
  pattern.emplace_back(0, 0, 1);
  return pattern;
}

TextureEvaluation compare_face_colors(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                      const Eigen::MatrixXd& C, const VertexFlags& seen,
                                      const TexturedMesh* textured, const ColoredSurface& truth) {
  TextureEvaluation e;
  e.faces = F.rows();
  e.has_texture = textured != nullptr;
  const std::vector<Eigen::Vector3d> pattern = face_sample_pattern();
  double texture_sum = 0.0, vertex_sum = 0.0;
  Eigen::Vector3d rgb;
  e.face_texture_rmse.assign(static_cast<std::size_t>(F.rows()), -1.0);
  e.face_vertex_rmse.assign(static_cast<std::size_t>(F.rows()), -1.0);
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    // One probe at the first corner tells whether the face has texture; the colour it returns is
    // not used.
    const bool textured_face =
        textured && sample_texture(*textured, f, Eigen::Vector3d(1, 0, 0), rgb);
    e.faces_textured += textured_face;
    bool all_seen = true;
    for (int k = 0; k < 3; ++k) all_seen = all_seen && seen[static_cast<std::size_t>(F(f, k))];
    e.faces_seen += all_seen;
    // With a texture present, faces lacking it are left out of both sums, so the two errors cover
    // the same points and can be compared. The seen and textured totals above still include such
    // faces.
    if (!all_seen || (textured && !textured_face)) continue;
    ++e.faces_counted;
    double face_texture = 0.0, face_vertex = 0.0;
    for (const Eigen::Vector3d& b : pattern) {
      Eigen::Vector3d point = Eigen::Vector3d::Zero(), color = Eigen::Vector3d::Zero();
      // The same weights blend positions and colours, which is how a renderer interpolates vertex
      // colours over a triangle.
      for (int k = 0; k < 3; ++k) {
        point += b(k) * V.row(F(f, k)).transpose();
        color += b(k) * C.row(F(f, k)).transpose();
      }
      double gap = 0.0;
      const Eigen::Vector3d true_color = truth.color_near(point, &gap);
      // Holds a sum until the division after the loop.
      e.gap_mean += gap;
      e.gap_max = std::max(e.gap_max, gap);
      face_vertex += (color - true_color).squaredNorm();
      if (textured) {
        sample_texture(*textured, f, b, rgb);
        // Texture samples are in 0..1 and have to be scaled to the range of the true colours.
        face_texture += (255.0 * rgb - true_color).squaredNorm();
      }
      ++e.samples;
    }
    vertex_sum += face_vertex;
    texture_sum += face_texture;
    // The squared norm adds up three channels, hence the factor 3: an error of 10 in every channel
    // gives sqrt(300 / 3) = 10.
    const double points = 3.0 * static_cast<double>(pattern.size());
    e.face_vertex_rmse[static_cast<std::size_t>(f)] = std::sqrt(face_vertex / points);
    if (textured) e.face_texture_rmse[static_cast<std::size_t>(f)] = std::sqrt(face_texture / points);
  }
  // The overall figures pool the squared errors of all samples; they are not means of the per-face
  // values. If no face was counted, the divisions are skipped.
  if (e.samples > 0) {
    e.gap_mean /= static_cast<double>(e.samples);
    e.vertex_rmse = std::sqrt(vertex_sum / (3.0 * e.samples));
    e.texture_rmse = std::sqrt(texture_sum / (3.0 * e.samples));
  }
  return e;
}

namespace {

bool fail(std::string& error, const std::string& text) {
  error = text;
  return false;
}

}  // namespace

bool evaluate_texture(const std::string& scene_dir, const std::string& run_dir,
                      TextureEvaluation& evaluation, std::string& error) {
  const std::string root = scene_dir + "/", out = run_dir + "/";
  if (std::filesystem::exists(root + "truth/scene.txt"))
    return fail(error, scene_dir + ": a COLMAP project; evaluate-texture takes native scenes");
  Eigen::MatrixXd V, V_true, C_true, V_run, C_run;
  Eigen::MatrixXi F;
  VertexFlags seen;
  // The chain stops at the first reader that fails, so `error` describes that file. `seen` must
  // match the mesh in length before compare_face_colors indexes it by vertex.
  if (!read_triangle_mesh(root + "data/out.obj", V, F, error) ||
      !read_rgb_ply(root + "truth/true_colors.ply", V_true, C_true, error) ||
      !read_vertex_flags(root + "truth/seen_vertices.txt", seen, error) ||
      !read_rgb_ply(out + "colored_mesh.ply", V_run, C_run, error))
    return false;
  const Eigen::Index n = V.rows();
  // V_true and V_run serve only for this count; the positions compared later come from out.obj.
  for (const auto& [count, path] :
       {std::pair<Eigen::Index, std::string>{V_true.rows(), root + "truth/true_colors.ply"},
        {static_cast<Eigen::Index>(seen.size()), root + "truth/seen_vertices.txt"},
        {V_run.rows(), out + "colored_mesh.ply"}})
    if (count != n)
      return fail(error, path + ": " + std::to_string(count) + " vertices, " + root +
                             "data/out.obj has " + std::to_string(n));

  // What the photographs show: the fine surface when the scene has one, else the mesh.
  Eigen::MatrixXd V_fine = V, C_fine = C_true;
  Eigen::MatrixXi F_fine = F;
  const std::string fine_path = root + "truth/fine_mesh.ply";
  if (std::filesystem::exists(fine_path)) {
    Eigen::MatrixXd V_read;
    // The file is read twice because one reader delivers the faces and the other the colours. Face
    // indices from the first are applied to vertices from the second, so both must find the same
    // number of vertices.
    if (!read_triangle_mesh(fine_path, V_read, F_fine, error) ||
        !read_rgb_ply(fine_path, V_fine, C_fine, error))
      return false;
    if (V_read.rows() != V_fine.rows())
      return fail(error, fine_path + ": the vertex count differs between its readings");
  }
  const ColoredSurface truth(V_fine, F_fine, C_fine);

  TexturedMesh textured;
  const std::string obj = out + "textured_mesh.obj";
  const bool has_texture = std::filesystem::exists(obj);
  if (has_texture) {
    if (!read_textured_obj(obj, textured, error)) return false;
    if (textured.V.rows() != n || textured.F.rows() != F.rows())
      return fail(error, obj + ": " + std::to_string(textured.V.rows()) + " vertices and " +
                             std::to_string(textured.F.rows()) + " faces, the scene's mesh " +
                             std::to_string(n) + " and " + std::to_string(F.rows()));
    // Samples are addressed by face number and corner weights, so order matters in both. A face
    // stored as 1 2 0 instead of 0 1 2 would be sampled at a different point and is refused. The
    // message counts faces from 1, as OBJ readers expect of indices.
    for (Eigen::Index f = 0; f < F.rows(); ++f)
      if (textured.F.row(f) != F.row(f))
        return fail(error, obj + ": face " + std::to_string(f + 1) +
                               " is not the scene mesh's face in the same place");
  }
  // A null texture makes the comparison measure the vertex colours alone; a run without one is
  // still a success.
  evaluation = compare_face_colors(V, F, C_run, seen, has_texture ? &textured : nullptr, truth);
  if (!has_texture)
    std::cerr << "evaluate-texture: no " << obj << "; the vertex colours alone are measured\n";
  return true;
}

void print_face_errors(const TextureEvaluation& e, std::ostream& out) {
  char buffer[100];
  for (std::size_t f = 0; f < e.face_vertex_rmse.size(); ++f) {
    // Faces count from 0 here. The texture error comes before the vertex error, and either is -1
    // where it was not measured.
    std::snprintf(buffer, sizeof buffer, "%zu %.6g %.6g\n", f, e.face_texture_rmse[f],
                  e.face_vertex_rmse[f]);
    out << buffer;
  }
}

void print_texture_evaluation(const TextureEvaluation& e, bool one_line, std::ostream& out) {
  // Below 1 the texture is closer to the truth than the vertex colours: 2 against 4 gives 0.5. A
  // vertex error of zero gives 0 instead of a division by zero.
  const double ratio = e.vertex_rmse > 0 ? e.texture_rmse / e.vertex_rmse : 0.0;
  const double share = e.faces > 0 ? static_cast<double>(e.faces_textured) / e.faces : 0.0;
  char buffer[600];
  // The pieces form a single line, so only the last one ends it. The texture keys are left out,
  // not set to zero, when the run has no texture.
  if (one_line) {
    std::snprintf(buffer, sizeof buffer,
                  "faces=%ld faces_seen=%ld faces_counted=%ld samples=%ld vertex_rmse=%.6g ",
                  e.faces, e.faces_seen, e.faces_counted, e.samples, e.vertex_rmse);
    out << buffer;
    if (e.has_texture) {
      std::snprintf(buffer, sizeof buffer, "texture_rmse=%.6g ratio=%.6g textured_share=%.6g ",
                    e.texture_rmse, ratio, share);
      out << buffer;
    }
    std::snprintf(buffer, sizeof buffer, "gap_mean=%.6g gap_max=%.6g\n", e.gap_mean, e.gap_max);
    out << buffer;
    return;
  }
  // The buffer is reused for each piece and must be written out before the next one is formatted.
  std::snprintf(buffer, sizeof buffer,
                "faces: %ld, seen in full (all three corners) %ld, counted %ld; %zu points each, "
                "%ld in all\n",
                e.faces, e.faces_seen, e.faces_counted, face_sample_pattern().size(), e.samples);
  out << buffer;
  if (e.has_texture) {
    std::snprintf(buffer, sizeof buffer, "textured faces: %ld of %ld (%.1f %%)\n", e.faces_textured,
                  e.faces, 100.0 * share);
    out << buffer;
    std::snprintf(buffer, sizeof buffer, "colour RMSE (0..255) inside the faces: texture %.3f\n",
                  e.texture_rmse);
    out << buffer;
  }
  std::snprintf(buffer, sizeof buffer,
                "colour RMSE (0..255) inside the faces: vertex colours %.3f\n", e.vertex_rmse);
  out << buffer;
  if (e.has_texture) {
    std::snprintf(buffer, sizeof buffer, "texture / vertex colours: %.3f\n", ratio);
    out << buffer;
  }
  std::snprintf(buffer, sizeof buffer,
                "distance of the points to the photographed surface: mean %.3g, max %.3g "
                "(mesh units)\n",
                e.gap_mean, e.gap_max);
  out << buffer;
}

}  // namespace velunor
