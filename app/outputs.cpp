#include "app/outputs.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <functional>

#include "app/byte_pack.h"
#include "app/log.h"
#include "app/report.h"
#include "app/run_environment.h"
#include "app/texture_output.h"
#include "camera/frames.h"
#include "camera/rigid3.h"
#include "color/alignment_overlay.h"
#include "io/colmap_model.h"
#include "io/exposure_file.h"
#include "io/jpeg_writer.h"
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
    log_error("cannot create output folder " + dir.string() + ": " +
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
  else log_error(error);
  return ok;
}

// The file names of the view images, as other tools find them in the images folder.
std::vector<std::string> image_file_names(const std::vector<View>& views) {
  std::vector<std::string> names;
  for (const View& v : views) names.push_back(std::filesystem::path(v.image_name).filename().string());
  return names;
}

// The cameras and images of the exported model. A COLMAP run keeps the model's image ids,
// names and cameras; a camera whose photographs were undistorted becomes the PINHOLE they were
// undistorted into. A pose-file run has one PINHOLE camera, and none without views.
void export_views(const RunState& s, std::vector<Camera>& cameras,
                  std::vector<ColmapExportImage>& images) {
  // A refined rotation is only close to orthonormal; it is made a rotation about the scene's
  // centre, so that a scene far from the origin keeps its cameras where they were.
  Poses poses;
  for (const Eigen::Matrix4d& pose : s.estimate.poses)
    poses.push_back(s.scene.frame.adapted
                        ? s.scene.from_refine(nearest_rigid(s.scene.to_refine(pose)).matrix())
                        : pose);
  if (s.colmap.empty()) {
    const std::vector<std::string> names = image_file_names(s.scene.views);
    if (!poses.empty()) {
      const ViewCamera& c = s.scene.cameras.front();
      cameras.push_back(
          {1, CameraModel::pinhole, c.width, c.height, {c.K.fx, c.K.fy, c.K.cx + 0.5, c.K.cy + 0.5}});
    }
    for (std::size_t i = 0; i < poses.size(); ++i)
      images.push_back({static_cast<int>(i) + 1, 1, names[i], poses[i]});
    return;
  }
  for (std::size_t i = 0; i < poses.size(); ++i) {
    const Camera& lens = s.colmap.cameras[i];
    images.push_back({s.colmap.image_ids[i], lens.id, s.colmap.names[i], poses[i]});
    if (std::any_of(cameras.begin(), cameras.end(),
                    [&lens](const Camera& c) { return c.id == lens.id; }))
      continue;
    if (!has_distortion(lens)) {
      cameras.push_back(lens);
      continue;
    }
    const Intrinsics K = undistorted_intrinsics(lens);
    cameras.push_back({lens.id, CameraModel::pinhole, lens.width, lens.height,
                       {K.fx, K.fy, K.cx + 0.5, K.cy + 0.5}});
  }
}

bool write_colmap(const Place& place, const RunState& s, std::vector<std::string>& written) {
  if (!make_output_folder(place.dir)) return false;
  std::string error;
  std::vector<Camera> cameras;
  std::vector<ColmapExportImage> images;
  export_views(s, cameras, images);
  if (!write_colmap_model(place.dir.string(), cameras, images, s.scene.V, s.C_rgb,
                          s.estimate.seen, error)) {
    log_error(error);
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

// Writes one file of view i into `place`: its name (relative to place) into `name`; false with
// the reason in `message`.
using ViewFileWriter =
    std::function<bool(int i, const Place& place, std::string& name, std::string& message)>;

// Writes a file per view of this process into `place` with `write_one`, telling nothing but
// a folder that cannot be made; the paths are those the files will have.
OverlayWrites write_view_files(const Place& place, const RunState& s,
                               const ViewFileWriter& write_one) {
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
    std::string name;
    writes.ok[k] = write_one(first + k, place, name, writes.messages[k]);
    writes.paths[k] = place.named(name);
  }
  return writes;
}

// overlay/color<i>.png: each view's photograph with the final wireframe and the silhouette's
// outline at the final and at the start pose.
OverlayWrites write_view_overlays(const Place& place, const RunState& s) {
  const Scene& scene = s.scene;
  const Estimate& e = s.estimate;
  return write_view_files(place, s, [&](int i, const Place& at, std::string& name,
                                        std::string& message) {
    // Before any iteration there is no visibility: the silhouette alone still shows alignment.
    static const VertexFlags none;
    const VertexFlags& visible = i < static_cast<int>(e.visible.size()) ? e.visible[i] : none;
    const Eigen::Matrix4d& start =
        i < static_cast<int>(s.start_poses.size()) ? s.start_poses[i] : e.poses[i];
    const cv::Mat overlay = draw_alignment_overlay(photo_from_float(scene.views[i].image), scene.V,
                                                   scene.F, e.poses[i], start, visible,
                                                   scene.cameras[i].K);
    name = "color" + std::to_string(i) + ".png";
    return write_png(at.path(name), overlay, message);
  });
}

// colmap/images/<name>: each photograph as the run saw it, undistorted, under the model's
// name and in the format the name says (PNG for .png, else JPEG). A name that would leave the
// folder (absolute, or with "..") is not written.
OverlayWrites write_undistorted_photos(const Place& place, const RunState& s) {
  return write_view_files(place, s, [&](int i, const Place& at, std::string& name,
                                        std::string& message) {
    name = s.colmap.names[i];
    const fs::path relative = fs::path(name).lexically_normal();
    if (relative.is_absolute() || relative.empty() || *relative.begin() == "..") {
      message = "the name leads out of the folder; not written";
      return false;
    }
    std::error_code ec;
    fs::create_directories((at.dir / relative).parent_path(), ec);
    const cv::Mat photo = photo_from_float(s.scene.views[i].image);
    std::string extension = relative.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".png" ? write_png(at.path(name), photo, message)
                               : write_jpeg(at.path(name), photo, 95, message);
  });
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
  // A run without views has no visibility: then no vertex was seen.
  VertexFlags seen = s.estimate.seen;
  if (seen.size() != static_cast<std::size_t>(s.scene.V.rows()))
    seen.assign(static_cast<std::size_t>(s.scene.V.rows()), false);
  ok = tell(write_colored_ply(place.path("colored_mesh.ply"), s.scene.V, s.scene.F, s.C_rgb, seen,
                              error),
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
  if (target.texture_size > 0)
    ok = write_textured_mesh(cluster, s, place.dir.string(), place.shown.string(),
                             target.texture_size, written, &s.texture, &s.record.texture) && ok;
  const OverlayWrites mine = write_view_overlays(place.in("overlay"), s);
  const std::vector<std::string> parts = cluster.gather(pack_overlay_writes(mine));
  bool mine_ok = mine.folder_made;
  std::vector<std::string> photo_parts;
  if (target.undistorted_photos && !s.colmap.empty()) {
    const OverlayWrites photos = write_undistorted_photos(place.in("colmap").in("images"), s);
    mine_ok = mine_ok && photos.folder_made;
    photo_parts = cluster.gather(pack_overlay_writes(photos));
  }
  if (!leader) return mine_ok;
  for (const std::string& part : parts)
    ok = report_overlay_writes(unpack_overlay_writes(part), written) && ok;
  for (const std::string& part : photo_parts)
    ok = report_overlay_writes(unpack_overlay_writes(part), written) && ok;
  if (headless) {
    std::string error;
    cv::Mat preview;
    if (!render_preview(s.scene.drawn_points(), s.scene.F, s.C_rgb, kPreviewWidth, kPreviewHeight,
                        preview, error, s.texture.empty() ? nullptr : &s.texture)) {
      log_error("cannot render the preview: " + error);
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
