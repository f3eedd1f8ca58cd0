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
namespace fs = std::filesystem;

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

// Where the files are written (the staging folder) and the out_dir they will stand in.
struct Place {
  fs::path dir;
  fs::path shown;
  Place in(const std::string& sub) const { return {dir / sub, shown / sub}; }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  std::string named(const std::string& name) const { return (shown / name).string(); }
};

void wrote(const std::string& path, std::vector<std::string>& written) {
  written.push_back(path);
}

// Records `path` as written, or reports the error.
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

bool write_colmap(const Place& place, const RunState& s, std::vector<std::string>& written) {
  if (!make_output_folder(place.dir)) return false;
  std::string error;
  if (!write_colmap_model(place.dir.string(), s.estimate.poses, image_file_names(s.scene.views),
                          s.scene.K, s.scene.width, s.scene.height, error)) {
    log_note(error);
    return false;
  }
  for (const char* name : {"cameras.txt", "images.txt", "points3D.txt"})
    wrote(place.named(name), written);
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

// Draws and writes overlay/color<i>.png into `place` for the views of this process, telling
// nothing but a folder that cannot be made; the paths are those the files will have.
OverlayWrites write_view_overlays(const Place& place, const RunState& s) {
  OverlayWrites writes;
  const Scene& scene = s.scene;
  const Estimate& e = s.estimate;
  const int end = std::min({scene.block.end, scene.n_views(), static_cast<int>(e.poses.size())});
  const int first = std::min(scene.block.first, end);
  const int n = end - first;
  if (n == 0) return writes;
  if (!make_output_folder(place.dir)) {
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
    const std::string name = "color" + std::to_string(i) + ".png";
    writes.paths[k] = place.named(name);
    writes.ok[k] = write_png(place.path(name), overlay, writes.messages[k]);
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
bool write_result_files(const Place& place, const RunState& s, std::vector<std::string>& written) {
  bool ok = true;
  std::string error;
  ok = tell(write_colored_ply(place.path("colored_mesh.ply"), s.scene.V, s.scene.F, s.C_rgb, error),
            place.named("colored_mesh.ply"), error, written) && ok;
  ok = tell(write_pose_file(file_poses_from_cam_from_mesh(s.estimate.poses),
                            place.path("refined_poses.txt"), error),
            place.named("refined_poses.txt"), error, written) && ok;
  if (s.estimate.gains.rows() > 0) {
    // The file holds red, green, blue; the run keeps the images' blue-green-red order.
    const Eigen::MatrixXd rgb = exchange_red_and_blue(s.estimate.gains);
    ok = tell(write_exposure_gains(place.path("exposure_gains.txt"), rgb, error),
              place.named("exposure_gains.txt"), error, written) && ok;
  }
  return write_colmap(place.in("colmap"), s, written) && ok;
}

}  // namespace

bool write_outputs(Cluster& cluster, RunState& s, const OutputTarget& target, bool headless) {
  const auto start = std::chrono::steady_clock::now();
  const bool leader = cluster.rank() == 0;
  const Place place{target.folder, s.config.out_dir};
  std::vector<std::string>& written = s.record.files_written;
  bool ok = true;
  if (leader) ok = write_result_files(place, s, written);
  const OverlayWrites mine = write_view_overlays(place.in("overlay"), s);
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
    ok = tell(write_png(place.path("preview.png"), preview, error), place.named("preview.png"),
              "cannot write " + place.named("preview.png") + ": " + error, written) && ok;
  }
  s.record.seconds_outputs = seconds_since(start);
  // Last, so that it lists every other file.
  std::string error;
  ok = tell(write_run_report(place.path("report.json"), s, error), place.named("report.json"),
            error, written) && ok;
  return ok;
}

void tell_written(const std::vector<std::string>& written) {
  for (const std::string& path : written) log_note("wrote " + path);
}

}  // namespace velunor
