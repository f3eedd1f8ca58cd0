#include "app/outputs.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/byte_pack.h"
#include "app/log.h"
#include "app/report.h"
#include "app/run_environment.h"
#include "camera/frames.h"
#include "color/alignment_overlay.h"
#include "io/colmap_model.h"
#include "io/exposure_file.h"
#include "io/ply_writer.h"
#include "io/png_file.h"
#include "io/pose_file.h"
#include "view/viewer.h"

namespace velunor {

Eigen::MatrixXd exchange_red_and_blue(const Eigen::MatrixXd& C) {
  Eigen::MatrixXd exchanged = C;
  exchanged.col(0).swap(exchanged.col(2));
  return exchanged;
}

bool make_output_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    log_note("cannot create output folder " + dir.string() + ": " +
             (ec ? ec.message() : std::string("not a folder")));
    return false;
  }
  return true;
}

namespace {

void wrote(const std::string& path, std::vector<std::string>& written) {
  log_note("wrote " + path);
  written.push_back(path);
}

// Reports the outcome of writing `path`: named when written, else the error.
bool tell(bool ok, const std::string& path, const std::string& error,
          std::vector<std::string>& written) {
  if (ok) wrote(path, written);
  else log_note(error);
  return ok;
}

// The file names of the view images, as other tools find them in the images folder.
std::vector<std::string> image_file_names(const std::vector<View>& views) {
  std::vector<std::string> names;
  for (const View& v : views) names.push_back(std::filesystem::path(v.image_name).filename().string());
  return names;
}

bool write_colmap(const std::filesystem::path& dir, const RunState& s,
                  std::vector<std::string>& written) {
  if (!make_output_folder(dir)) return false;
  std::string error;
  if (!write_colmap_model(dir.string(), s.estimate.poses, image_file_names(s.scene.views),
                          s.scene.K, s.scene.width, s.scene.height, error)) {
    log_note(error);
    return false;
  }
  for (const char* name : {"cameras.txt", "images.txt", "points3D.txt"})
    wrote((dir / name).string(), written);
  return true;
}

// What writing the overlays of some views did, in view order: per view the path, whether it
// was written and the writer's message, if any; folder_made is false when the folder could
// not be made (reported on standard error, nothing written).
struct OverlayWrites {
  bool folder_made = true;
  std::vector<std::string> paths;
  std::vector<std::string> messages;
  std::vector<char> ok;
};

std::string pack_overlay_writes(const OverlayWrites& writes) {
  BytePacker p;
  p.put(writes.folder_made);
  p.put<std::uint64_t>(writes.paths.size());
  for (std::size_t k = 0; k < writes.paths.size(); ++k) {
    p.put_string(writes.paths[k]);
    p.put_string(writes.messages[k]);
    p.put(writes.ok[k]);
  }
  return p.take();
}

OverlayWrites unpack_overlay_writes(const std::string& bytes) {
  ByteReader r(bytes);
  OverlayWrites writes;
  writes.folder_made = r.get<bool>();
  const std::size_t n = r.get<std::uint64_t>();
  for (std::size_t k = 0; k < n; ++k) {
    writes.paths.push_back(r.get_string());
    writes.messages.push_back(r.get_string());
    writes.ok.push_back(r.get<char>());
  }
  return writes;
}

// Draws and writes overlay/color<i>.png into `dir` for the views of this process, telling
// nothing but a folder that cannot be made.
OverlayWrites write_view_overlays(const std::filesystem::path& dir, const RunState& s) {
  OverlayWrites writes;
  const Scene& scene = s.scene;
  const Estimate& e = s.estimate;
  const int end = std::min({scene.block.end, scene.n_views(), static_cast<int>(e.poses.size())});
  const int first = std::min(scene.block.first, end);
  const int n = end - first;
  if (n == 0) return writes;
  if (!make_output_folder(dir)) {
    writes.folder_made = false;
    return writes;
  }
  // Views are drawn and written in parallel; what happened is told in view order after.
  writes.paths.resize(n);
  writes.messages.resize(n);
  writes.ok.assign(n, 0);
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < n; ++k) {
    const int i = first + k;
    // Before any iteration there is no visibility: the silhouette alone still shows alignment.
    static const VertexFlags none;
    const VertexFlags& visible = i < static_cast<int>(e.visible.size()) ? e.visible[i] : none;
    const cv::Mat overlay = draw_alignment_overlay(photo_from_float(scene.views[i].image), scene.V,
                                                   scene.F, e.poses[i], visible, scene.K);
    writes.paths[k] = (dir / ("color" + std::to_string(i) + ".png")).string();
    writes.ok[k] = write_png(writes.paths[k], overlay, writes.messages[k]);
  }
  return writes;
}

// Tells what `writes` did, in view order. False when anything failed.
bool report_overlay_writes(const OverlayWrites& writes, std::vector<std::string>& written) {
  bool all = writes.folder_made;
  for (std::size_t k = 0; k < writes.paths.size(); ++k)
    all = tell(writes.ok[k], writes.paths[k],
               "cannot write " + writes.paths[k] + ": " + writes.messages[k], written) &&
          all;
  return all;
}

// Process 0's own files, in the order a run names them.
bool write_result_files(const std::filesystem::path& dir, const RunState& s,
                        std::vector<std::string>& written) {
  bool ok = true;
  std::string error;
  const std::string mesh_path = (dir / "colored_mesh.ply").string();
  ok = tell(write_colored_ply(mesh_path, s.scene.V, s.scene.F, s.C_rgb, error), mesh_path, error,
            written) && ok;
  const std::string pose_path = (dir / "refined_poses.txt").string();
  ok = tell(write_pose_file(file_poses_from_cam_from_mesh(s.estimate.poses), pose_path, error),
            pose_path, error, written) && ok;
  if (s.estimate.gains.rows() > 0) {
    // The file holds red, green, blue; the run keeps the images' blue-green-red order.
    const Eigen::MatrixXd rgb = exchange_red_and_blue(s.estimate.gains);
    const std::string gains_path = (dir / "exposure_gains.txt").string();
    ok = tell(write_exposure_gains(gains_path, rgb, error), gains_path, error, written) && ok;
  }
  return write_colmap(dir / "colmap", s, written) && ok;
}

// Whether process 0 could make out_dir, on every process.
bool share_folder_made(Cluster& cluster, const std::string& out_dir) {
  BytePacker p;
  if (cluster.rank() == 0) p.put(make_output_folder(out_dir));
  std::string bytes = p.take();
  cluster.broadcast(bytes);
  ByteReader r(bytes);
  return r.get<bool>();
}

}  // namespace

bool write_outputs(Cluster& cluster, RunState& s, bool headless) {
  const auto start = std::chrono::steady_clock::now();
  const bool leader = cluster.rank() == 0;
  const std::filesystem::path dir(s.config.out_dir);
  if (!share_folder_made(cluster, s.config.out_dir)) return false;
  std::vector<std::string>& written = s.record.files_written;
  bool ok = true;
  if (leader) ok = write_result_files(dir, s, written);
  const OverlayWrites mine = write_view_overlays(dir / "overlay", s);
  const std::vector<std::string> parts = cluster.gather(pack_overlay_writes(mine));
  if (!leader) return mine.folder_made;
  for (const std::string& part : parts)
    ok = report_overlay_writes(unpack_overlay_writes(part), written) && ok;
  if (headless) {
    std::string error;
    cv::Mat preview;
    if (!render_preview(s.scene.V, s.scene.F, s.C_rgb, kPreviewWidth, kPreviewHeight, preview,
                        error)) {
      log_note("cannot render the preview: " + error);
      ok = false;
    }
    const std::string preview_path = (dir / "preview.png").string();
    ok = tell(write_png(preview_path, preview, error), preview_path,
              "cannot write " + preview_path + ": " + error, written) && ok;
  }
  s.record.seconds_outputs = seconds_since(start);
  // Last, so that it lists every other file.
  return write_run_report(s.config.out_dir, s) && ok;
}

}  // namespace velunor
