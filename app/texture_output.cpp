#include "app/texture_output.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/log.h"
#include "io/png_file.h"
#include "io/textured_obj.h"
#include "texture/texture_atlas.h"

namespace velunor {
namespace {

std::string figure(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

}  // namespace

bool write_textured_mesh(const RunState& s, const std::string& dir, const std::string& shown_dir,
                         int page_side, std::vector<std::string>& written) {
  const auto start = std::chrono::steady_clock::now();
  const Scene& scene = s.scene;
  const Estimate& e = s.estimate;
  std::vector<TextureView> views(scene.n_views());
  int held = 0;
  for (int i = 0; i < scene.n_views(); ++i) {
    const View& photo = scene.views[i];
    if (photo.image.empty() || i >= static_cast<int>(e.poses.size()) ||
        i >= static_cast<int>(e.visible.size()) || e.visible[i].empty())
      continue;
    TextureView& v = views[i];
    v.image = &photo.image;
    v.grad_x = &photo.grad_x;
    v.grad_y = &photo.grad_y;
    v.cam_from_mesh = e.poses[i];
    v.camera = scene.cameras[i];
    if (e.gains.rows() > i) v.gains = e.gains.row(i).transpose();
    v.visible = &e.visible[i];
    ++held;
  }
  if (held < scene.n_views())
    log_warning("texture: " + std::to_string(held) + " of " + std::to_string(scene.n_views()) +
                " views' photographs are held by this process; faces only the others see take "
                "their vertex colours");
  TextureOptions options;
  options.page_side = page_side;
  const TextureAtlas atlas = build_texture_atlas(scene.V, scene.F, e.C, views, options);
  const TextureStats& t = atlas.stats;
  log_detail(figure("texture: labels by graph cut: energy %.1f, %.0f charts; greedy: energy %.1f, %.0f charts",
                    t.energy_expansion, t.charts_expansion, t.energy_greedy, t.charts_greedy));
  log_detail(figure("texture: %.0f faces no view sees, %.0f pages, %.3f texels per pixel",
                    t.unseen_faces, static_cast<double>(atlas.pages.size()), t.scale));
  log_detail(figure("texture: mean colour jump across %.0f chart seams %.4f, levelled %.4f",
                    t.seam_pairs, t.seam_jump_before, t.seam_jump_after));

  namespace fs = std::filesystem;
  const auto at = [&](const std::string& name) { return (fs::path(dir) / name).string(); };
  const auto shown = [&](const std::string& name) { return (fs::path(shown_dir) / name).string(); };
  bool ok = true;
  std::string error;
  const auto tell = [&](bool done, const std::string& name) {
    if (done) written.push_back(shown(name));
    else log_note("cannot write " + shown(name) + ": " + error);
    ok = ok && done;
  };
  tell(write_textured_obj(at("textured_mesh.obj"), "textured_mesh.mtl", scene.V, scene.F, atlas.uv,
                          atlas.face_page, error),
       "textured_mesh.obj");
  tell(write_atlas_mtl(at("textured_mesh.mtl"), static_cast<int>(atlas.pages.size()),
                       "textured_mesh_", error),
       "textured_mesh.mtl");
  for (std::size_t k = 0; k < atlas.pages.size(); ++k) {
    const std::string name = "textured_mesh_" + std::to_string(k) + ".png";
    tell(write_png(at(name), atlas.pages[k], error), name);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  log_detail(figure("texture: %.2f s (views %.2f s, labels %.2f s, charts %.2f s, ", seconds,
                    t.seconds_views, t.seconds_labels, t.seconds_charts) +
             figure("seams %.2f s, files %.2f s)", t.seconds_seams,
                    seconds - t.seconds_views - t.seconds_labels - t.seconds_charts - t.seconds_seams));
  return ok;
}

}  // namespace velunor
