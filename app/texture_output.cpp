/*
 * Builds the textured mesh on process 0 and writes it as an OBJ, an MTL and numbered PNG pages. In
 * a distributed run the other processes pack their views into bytes and are then finished, while
 * process 0 unpacks them and recomputes their gradients. Local and received views then fill one
 * array of pointers indexed by view, from which the atlas is built. The atlas supplies the files,
 * the optional copy for display, the log lines and the optional record of figures.
 */
#include "app/texture_output.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/byte_pack.h"
#include "app/log.h"
#include "app/outputs.h"
#include "color/alignment_overlay.h"
#include "image/gradient_image.h"
#include "io/png_file.h"
#include "io/textured_obj.h"
#include "texture/texture_atlas.h"

namespace velunor {
namespace {

// Formats up to four numbers. They are all passed as double, so a format must use floating
// conversions even for counts (%.0f); arguments it does not name are ignored, and text past 255
// characters is cut.
std::string figure(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

// This process's views as 8-bit photographs with their visibility: an eighth of what the
// float image and its gradients take, so that process 0 can hold every view's.
std::string pack_own_views(const RunState& s) {
  const Scene& scene = s.scene;
  BytePacker p;
  const int end = std::min(scene.block.end, scene.n_views());
  for (int i = scene.block.first; i < end; ++i) {
    // A view goes out only with both a photograph and a visibility entry; the receiver learns
    // which views came from the index put before each one.
    if (scene.views[i].image.empty() || i >= static_cast<int>(s.estimate.visible.size())) continue;
    const cv::Mat photo = photo_from_float(scene.views[i].image);
    p.put<std::int32_t>(i);
    p.put<std::int32_t>(photo.rows);
    p.put<std::int32_t>(photo.cols);
    // Pixels travel as rows * cols * 3 bytes without row padding, so a 640 x 480 photograph takes
    // 921600 bytes.
    p.put_string(std::string(reinterpret_cast<const char*>(photo.data), photo.total() * 3));
    const VertexFlags& seen = s.estimate.visible[i];
    std::string flags(seen.size(), '\0');
    for (std::size_t k = 0; k < seen.size(); ++k) flags[k] = seen[k];
    p.put_string(flags);
  }
  // A negative index ends the list. It also keeps the pack of a process with no view to send from
  // being empty.
  p.put<std::int32_t>(-1);
  return p.take();
}

// The views that other processes sent, as process 0 keeps them for the texture step.
struct SentViews {
  std::vector<GradientImage> images;
  std::vector<VertexFlags> visible;
};

// Reads the fields in the order pack_own_views puts them; the two must change together. Entry k of
// sent.images, sent.visible and index belongs to the same view.
void unpack_views(const std::string& bytes, SentViews& sent, std::vector<int>& index) {
  ByteReader r(bytes);
  for (std::int32_t i = r.get<std::int32_t>(); i >= 0; i = r.get<std::int32_t>()) {
    const int rows = r.get<std::int32_t>(), cols = r.get<std::int32_t>();
    const std::string pixels = r.get_string();
    GradientImage g;
    // The Mat only borrows the bytes of `pixels`; convertTo writes floats in 0..1 into storage of
    // g.image's own, which outlives this pass of the loop.
    cv::Mat(rows, cols, CV_8UC3, const_cast<char*>(pixels.data()))
        .convertTo(g.image, CV_32FC3, 1.0 / 255);
    compute_gradient_images(g.image, g.grad_x, g.grad_y);
    const std::string flags = r.get_string();
    sent.images.push_back(std::move(g));
    sent.visible.emplace_back(flags.begin(), flags.end());
    index.push_back(i);
  }
}

}  // namespace

bool write_textured_mesh(Cluster& cluster, const RunState& s, const std::string& dir,
                         const std::string& shown_dir, int page_side,
                         std::vector<std::string>& written, MeshTexture* shown_texture,
                         TextureRecord* figures) {
  const auto start = std::chrono::steady_clock::now();
  const Scene& scene = s.scene;
  const Estimate& e = s.estimate;
  // The texture views point into these vectors, so they must outlive the atlas build and must not
  // grow once the first pointer is taken.
  SentViews sent;
  std::vector<int> sent_index;
  if (cluster.distributed()) {
    // Process 0 contributes an empty string because it uses its own views directly, as floats.
    const std::vector<std::string> parts =
        cluster.gather(cluster.rank() == 0 ? std::string() : pack_own_views(s));
    // The other processes return true whatever happens to the files; only process 0 knows whether
    // writing succeeded.
    if (cluster.rank() != 0) return true;
    for (const std::string& part : parts)
      if (!part.empty()) unpack_views(part, sent, sent_index);
  }
  std::vector<TextureView> views(scene.n_views());
  int held = 0;
  // Enters view i for texturing, or leaves its entry at the defaults when the photograph, pose or
  // visibility is lacking. The photograph and flags are stored as pointers, not copied.
  const auto hold = [&](int i, const GradientImage& photo, const VertexFlags& visible) {
    if (photo.image.empty() || i >= static_cast<int>(e.poses.size()) || visible.empty()) return;
    TextureView& v = views[i];
    v.image = &photo.image;
    v.grad_x = &photo.grad_x;
    v.grad_y = &photo.grad_y;
    v.cam_from_mesh = e.poses[i];
    v.camera = scene.cameras[i];
    if (e.gains.rows() > i) v.gains = e.gains.row(i).transpose();
    v.visible = &visible;
    ++held;
  };
  for (int i = 0; i < scene.n_views() && i < static_cast<int>(e.visible.size()); ++i)
    hold(i, scene.views[i], e.visible[i]);
  for (std::size_t k = 0; k < sent_index.size(); ++k)
    if (sent_index[k] < scene.n_views()) hold(sent_index[k], sent.images[k], sent.visible[k]);
  if (held < scene.n_views())
    log_warning("texture: " + std::to_string(held) + " of " + std::to_string(scene.n_views()) +
                " views have a photograph and a visibility; faces only the others see take "
                "their vertex colours");
  TextureOptions options;
  options.page_side = page_side;
  // Faces no view sees take the written vertex colours: filled ones with --fill-unseen.
  const Eigen::MatrixXd colours =
      s.C_rgb.rows() == e.C.rows() ? exchange_red_and_blue(s.C_rgb) : e.C;
  const TextureAtlas atlas = build_texture_atlas(scene.V, scene.F, colours, views, options);
  const TextureStats& t = atlas.stats;
  if (shown_texture != nullptr) {
    shown_texture->pages = atlas.pages;
    shown_texture->face_page = atlas.face_page;
    // One row per face corner instead of one per face: corner 1 of face 2 moves from columns 2 and
    // 3 of row 2 to row 7.
    shown_texture->uv.resize(3 * atlas.uv.rows(), 2);
    for (Eigen::Index f = 0; f < atlas.uv.rows(); ++f)
      for (int k = 0; k < 3; ++k)
        shown_texture->uv.row(3 * f + k) << float(atlas.uv(f, 2 * k)), float(atlas.uv(f, 2 * k + 1));
  }
  log_detail(figure(
      "texture: labels by graph cut: energy %.1f, %.0f charts; greedy: energy %.1f, %.0f charts",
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
  // Records one file's outcome. The write runs while the arguments are evaluated, so `error`
  // already holds its message here. A failure does not stop the later files, but makes the final
  // result false.
  const auto tell = [&](bool done, const std::string& name) {
    if (done)
      written.push_back(shown(name));
    else
      log_note("cannot write " + shown(name) + ": " + error);
    ok = ok && done;
  };
  tell(write_textured_obj(at("textured_mesh.obj"), "textured_mesh.mtl", scene.V, scene.F, atlas.uv,
                          atlas.face_page, error),
       "textured_mesh.obj");
  // The prefix given here must match the page names built in the loop below, or the materials
  // would point to absent images.
  tell(write_atlas_mtl(at("textured_mesh.mtl"), static_cast<int>(atlas.pages.size()),
                       "textured_mesh_", error),
       "textured_mesh.mtl");
  for (std::size_t k = 0; k < atlas.pages.size(); ++k) {
    const std::string name = "textured_mesh_" + std::to_string(k) + ".png";
    tell(write_png(at(name), atlas.pages[k], error), name);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The time for files is what remains of the total after the atlas's own steps, so it also
  // includes gathering and unpacking the views.
  log_detail(
      figure("texture: %.2f s (views %.2f s, labels %.2f s, charts %.2f s, ", seconds,
             t.seconds_views, t.seconds_labels, t.seconds_charts) +
      figure("seams %.2f s, files %.2f s)", t.seconds_seams,
             seconds - t.seconds_views - t.seconds_labels - t.seconds_charts - t.seconds_seams));
  if (figures != nullptr) {
    figures->made = true;
    figures->page_side = page_side;
    figures->pages = static_cast<int>(atlas.pages.size());
    figures->charts = t.charts_expansion;
    figures->charts_greedy = t.charts_greedy;
    figures->unseen_faces = t.unseen_faces;
    figures->energy = t.energy_expansion;
    figures->energy_greedy = t.energy_greedy;
    figures->seam_jump_before = t.seam_jump_before;
    figures->seam_jump_after = t.seam_jump_after;
    figures->seconds = seconds;
  }
  return ok;
}

}  // namespace velunor
