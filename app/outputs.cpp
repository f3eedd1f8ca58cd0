#include "app/outputs.h"

#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "camera/frames.h"
#include "io/ply_writer.h"
#include "io/pose_file.h"

namespace velunor {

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

bool write_png(const std::filesystem::path& path, const cv::Mat& image) {
  bool ok = false;
  try {
    ok = !image.empty() && cv::imwrite(path.string(), image);
  } catch (const cv::Exception& e) {
    std::fprintf(stderr, "velunor: %s\n", e.what());
  }
  if (!ok) {
    std::fprintf(stderr, "velunor: cannot write %s\n", path.c_str());
    return false;
  }
  std::fprintf(stderr, "velunor: wrote %s\n", path.c_str());
  return true;
}

}  // namespace

bool write_run_outputs(const std::string& out_dir, const RunState& s) {
  const std::filesystem::path dir(out_dir);
  if (!make_output_folder(dir)) return false;
  bool ok = true;
  std::string error;

  const std::string mesh_path = (dir / "colored_mesh.ply").string();
  if (write_colored_ply(mesh_path, s.V, s.F, s.C_rgb, error)) {
    std::fprintf(stderr, "velunor: wrote %s\n", mesh_path.c_str());
  } else {
    std::fprintf(stderr, "velunor: %s\n", error.c_str());
    ok = false;
  }

  const std::string pose_path = (dir / "refined_poses.txt").string();
  if (write_pose_file(file_poses_from_cam_from_mesh(s.poses), pose_path, error)) {
    std::fprintf(stderr, "velunor: wrote %s\n", pose_path.c_str());
  } else {
    std::fprintf(stderr, "velunor: %s\n", error.c_str());
    ok = false;
  }
  return ok;
}

bool write_headless_outputs(const std::string& out_dir, const cv::Mat& preview,
                            const std::vector<View>& views) {
  const std::filesystem::path dir(out_dir);
  bool ok = make_output_folder(dir);
  if (!ok) return false;
  if (!preview.empty()) ok = write_png(dir / "preview.png", preview) && ok;
  if (!views.empty()) {
    if (!make_output_folder(dir / "overlay")) return false;
    for (size_t i = 0; i < views.size(); ++i) {
      const std::string name = "color" + std::to_string(i) + ".png";
      ok = write_png(dir / "overlay" / name, views[i].image_rgb) && ok;
    }
  }
  return ok;
}

}  // namespace velunor
