#include "app/outputs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "camera/frames.h"
#include "color/alignment_overlay.h"
#include "io/colmap_model.h"
#include "io/exposure_file.h"
#include "io/ply_writer.h"
#include "io/png_file.h"
#include "io/pose_file.h"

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
    std::fprintf(stderr, "velunor: cannot create output folder %s: %s\n", dir.c_str(),
                 ec ? ec.message().c_str() : "not a folder");
    return false;
  }
  return true;
}

namespace {

void wrote(const std::string& path, std::vector<std::string>& written) {
  std::fprintf(stderr, "velunor: wrote %s\n", path.c_str());
  written.push_back(path);
}

bool write_image_file(const std::filesystem::path& path, const cv::Mat& image,
                      std::vector<std::string>& written) {
  std::string error;
  if (!write_png(path.string(), image, error)) {
    std::fprintf(stderr, "velunor: cannot write %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  wrote(path.string(), written);
  return true;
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
  if (!write_colmap_model(dir.string(), s.poses, image_file_names(s.views),
                          s.config.intrinsic_params, s.width, s.height, error)) {
    std::fprintf(stderr, "velunor: %s\n", error.c_str());
    return false;
  }
  for (const char* name : {"cameras.txt", "images.txt", "points3D.txt"})
    wrote((dir / name).string(), written);
  return true;
}

bool write_overlays(const std::filesystem::path& dir, const RunState& s,
                    std::vector<std::string>& written) {
  const OverlayWrites writes = write_view_overlays(dir, s);
  return report_overlay_writes(writes, written);
}

}  // namespace

bool write_run_outputs(const std::string& out_dir, const RunState& s,
                       std::vector<std::string>& written) {
  const std::filesystem::path dir(out_dir);
  if (!make_output_folder(dir)) return false;
  bool ok = true;
  std::string error;

  const std::string mesh_path = (dir / "colored_mesh.ply").string();
  if (write_colored_ply(mesh_path, s.V, s.F, s.C_rgb, error)) {
    wrote(mesh_path, written);
  } else {
    std::fprintf(stderr, "velunor: %s\n", error.c_str());
    ok = false;
  }

  const std::string pose_path = (dir / "refined_poses.txt").string();
  if (write_pose_file(file_poses_from_cam_from_mesh(s.poses), pose_path, error)) {
    wrote(pose_path, written);
  } else {
    std::fprintf(stderr, "velunor: %s\n", error.c_str());
    ok = false;
  }

  if (s.gains.rows() > 0) {
    // The file holds red, green, blue; the run keeps the images' blue-green-red order.
    Eigen::MatrixXd rgb = s.gains;
    rgb.col(0).swap(rgb.col(2));
    const std::string gains_path = (dir / "exposure_gains.txt").string();
    if (write_exposure_gains(gains_path, rgb, error)) {
      wrote(gains_path, written);
    } else {
      std::fprintf(stderr, "velunor: %s\n", error.c_str());
      ok = false;
    }
  }
  ok = write_colmap(dir / "colmap", s, written) && ok;
  ok = write_overlays(dir / "overlay", s, written) && ok;
  return ok;
}

OverlayWrites write_view_overlays(const std::filesystem::path& dir, const RunState& s) {
  OverlayWrites writes;
  const int end = std::min({s.end_view, static_cast<int>(s.views.size()),
                            static_cast<int>(s.poses.size())});
  const int first = std::min(s.first_view, end);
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
    const VertexFlags& visible =
        i < static_cast<int>(s.visible_vertices_of_poses.size()) ? s.visible_vertices_of_poses[i]
                                                                  : none;
    const cv::Mat overlay = draw_alignment_overlay(photo_from_float(s.views[i].image), s.V, s.F,
                                                   s.poses[i], visible, s.config.intrinsic_params);
    writes.paths[k] = (dir / ("color" + std::to_string(i) + ".png")).string();
    writes.ok[k] = write_png(writes.paths[k], overlay, writes.messages[k]);
  }
  return writes;
}

bool report_overlay_writes(const OverlayWrites& writes, std::vector<std::string>& written) {
  bool all = writes.folder_made;
  for (std::size_t k = 0; k < writes.paths.size(); ++k) {
    if (writes.ok[k]) {
      wrote(writes.paths[k], written);
    } else {
      std::fprintf(stderr, "velunor: cannot write %s: %s\n", writes.paths[k].c_str(),
                   writes.messages[k].c_str());
      all = false;
    }
  }
  return all;
}

bool write_preview(const std::string& out_dir, const cv::Mat& preview,
                   std::vector<std::string>& written) {
  const std::filesystem::path dir(out_dir);
  if (!make_output_folder(dir)) return false;
  return write_image_file(dir / "preview.png", preview, written);
}

}  // namespace velunor
