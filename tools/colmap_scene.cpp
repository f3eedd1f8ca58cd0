/*
 * Generates a synthetic COLMAP project: photographs through several distorted cameras, a mesh, a
 * rough start model, and the truth to score against. generate_colmap_scene checks the options,
 * builds content, cameras and poses, writes the geometry and truth, renders the views in parallel,
 * and finally writes the start model with its tie points. That last step must follow rendering,
 * since tie points and vertex flags depend on what each view saw. Work is done in metres in the
 * mesh frame; cam_from_world and V_world convert to the project's units. View i belongs to camera
 * i % n_cameras throughout.
 */
#include "tools/colmap_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "io/exposure_file.h"
#include "tools/backdrop.h"
#include "tools/colmap_scene_info.h"
#include "tools/colmap_text.h"
#include "tools/lens_render.h"
#include "tools/scene_cameras.h"
#include "tools/scene_content.h"
#include "tools/scene_io.h"
#include "tools/scene_tie_points.h"

namespace velunor {
namespace {

// The pose in the project's world of a mesh-to-camera pose in metres: X_world = s X + offset
// and camera coordinates scaled by s alike.
Eigen::Matrix4d cam_from_world(const Eigen::Matrix4d& cam_from_mesh, double s,
                               const Eigen::Vector3d& offset) {
  const Eigen::Matrix3d R = cam_from_mesh.topLeftCorner<3, 3>();
  const Eigen::Vector3d t = cam_from_mesh.topRightCorner<3, 1>();
  // From s (R X + t) with X = (X_world - offset) / s follows R X_world + (s t - R offset); the
  // rotation is unchanged.
  return make_pose(R, s * t - R * offset);
}

// Views listed camera by camera, as a project merged from several sessions lists them; the
// ids stay in view order.
std::vector<ColmapView> listed_views(const Poses& cam_from_mesh,
                                     const std::vector<std::string>& names, int cameras,
                                     const ColmapSceneOptions& colmap) {
  std::vector<ColmapView> views;
  const int n = static_cast<int>(cam_from_mesh.size());
  // Five views through two cameras are listed as views 0, 2, 4, 1, 3 with image ids 1, 3, 5, 2, 4.
  // List position and id therefore differ, and a view's index must be taken from image_id - 1.
  for (int k = 0; k < cameras; ++k)
    for (int i = k; i < n; i += cameras)
      views.push_back({i + 1,
                       cam_from_world(cam_from_mesh[i], colmap.units_scale, colmap.offset),
                       k + 1,
                       names[static_cast<std::size_t>(i)],
                       {}});
  return views;
}

bool make_folders(const std::filesystem::path& root, const std::vector<std::string>& names,
                  std::string& error) {
  namespace fs = std::filesystem;
  std::vector<fs::path> folders = {root / "sparse" / "0", root / "truth" / "colmap",
                                   root / "images"};
  // Photograph names may contain subfolders, which must exist before writing. Repeated folders do
  // no harm, as create_directories reports no error for one already there.
  for (const std::string& name : names) folders.push_back((root / "images" / name).parent_path());
  std::error_code ec;
  for (const fs::path& folder : folders) {
    fs::create_directories(folder, ec);
    if (ec) {
      error = folder.string() + ": cannot be created (" + ec.message() + ")";
      return false;
    }
  }
  return true;
}

}  // namespace

// Returns the first problem found, or an empty string when the options can be used. The negated
// comparison on the units scale also rejects NaN.
std::string colmap_scene_options_problem(const ColmapSceneOptions& colmap) {
  if (colmap.cameras < 1 || colmap.cameras > kMaxSceneCameras)
    return "generate: --cameras must be 1 to " + std::to_string(kMaxSceneCameras);
  if (!(colmap.units_scale > 0.0) || !std::isfinite(colmap.units_scale))
    return "generate: the units scale must be positive";
  if (!colmap.offset.allFinite()) return "generate: the offset must be finite";
  if (colmap.jpeg_quality < 0 || colmap.jpeg_quality > 100)
    return "generate: the JPEG quality must be 0 to 100";
  if (colmap.tie_points < 0) return "generate: the tie point count must not be negative";
  return "";
}

std::string colmap_photo_name(int view, int camera, bool jpeg) {
  struct Style {
    const char* pattern;
    const char *jpeg_ext, *png_ext;
  };
  static const Style styles[] = {
      {"left/IMG_%04d", ".JPG", ".png"},   {"right/DSC_%04d", ".jpeg", ".PNG"},
      {"P%04d", ".jpg", ".png"},           {"left/wide/frame_%04d", ".JPEG", ".png"},
      {"cam5/img%04d", ".jpg", ".png"},    {"small_%04d", ".JPG", ".PNG"},
  };
  // Styles repeat after the sixth camera, but names stay distinct because the number comes from
  // the view. View 0 of camera 0 as JPEG is left/IMG_0001.JPG; view 7 of camera 1 as PNG is
  // right/DSC_0008.PNG.
  const Style& style = styles[static_cast<std::size_t>(camera) % std::size(styles)];
  char stem[64];
  std::snprintf(stem, sizeof stem, style.pattern, view + 1);
  return std::string(stem) + (jpeg ? style.jpeg_ext : style.png_ext);
}

bool generate_colmap_scene(const SceneOptions& options, const ColmapSceneOptions& colmap,
                           std::string& error) {
  // Options and cameras are checked before make_folders, so a rejected request leaves no folders
  // behind.
  error = scene_options_problem(options);
  if (error.empty()) error = colmap_scene_options_problem(colmap);
  if (!error.empty()) return false;
  SceneContent content;
  if (!make_scene_content(options, content, error)) return false;

  const std::vector<Camera> cameras =
      scene_cameras(colmap.cameras, options.width, options.height, colmap.distortion);
  for (const Camera& camera : cameras) {
    const std::string problem = camera_problem(camera);
    if (!problem.empty()) {
      error = "generate: camera " + std::to_string(camera.id) + ": " + problem;
      return false;
    }
  }
  double distance = 0.0;
  // This call also fills in `distance`, which place_backdrop needs next together with the poses;
  // the backdrop must be in `content` before any view is rendered.
  const Poses truth = scene_truth_poses(options, content, cameras, distance);
  place_backdrop(options, truth, distance, content);
  const Eigen::MatrixXd& V = content.mesh_V();
  const Eigen::MatrixXi& F = content.mesh_F();
  Poses start;
  for (int i = 0; i < options.views; ++i) start.push_back(start_pose(truth[i], options, i));
  const int n_cameras = static_cast<int>(cameras.size());
  std::vector<std::string> names(static_cast<std::size_t>(options.views));
  for (int i = 0; i < options.views; ++i)
    names[i] = colmap_photo_name(i, i % n_cameras, colmap.jpeg);
  // Both lists use the same names, ids and order, and differ only in their poses.
  const std::vector<ColmapView> start_views = listed_views(start, names, n_cameras, colmap);
  const std::vector<ColmapView> truth_views = listed_views(truth, names, n_cameras, colmap);
  std::cerr << "scene: " << V.rows() << " vertices, " << F.rows() << " triangles, " << options.views
            << " views through " << n_cameras << " cameras at distance " << distance << " m\n";

  namespace fs = std::filesystem;
  const fs::path root(options.out_dir), truth_dir = root / "truth";
  if (!make_folders(root, names, error)) return false;

  ColmapSceneInfo info;
  info.units_scale = colmap.units_scale;
  info.offset = colmap.offset;
  // The photographed object's size: a part or a bulge of the mesh does not change the scene.
  info.object_size = colmap.units_scale *
                     (content.V.colwise().maxCoeff() - content.V.colwise().minCoeff()).maxCoeff();
  const Eigen::MatrixXd V_world =
      (colmap.units_scale * V).rowwise() + colmap.offset.transpose();
  const Eigen::MatrixXd& C = content.mesh_C();
  const Eigen::MatrixXd gains =
      exposure_gains(options.views, options.exposure, exposure_seed(options));
  // The chain stops at the first failed write, which leaves its message in `error`. The gains file
  // is written only when exposure varies, the same condition under which the photographs are
  // multiplied by them.
  if (!write_mesh_ply((root / info.mesh).string(), V_world, F, error) ||
      !write_colmap_text((truth_dir / "colmap").string(), cameras, truth_views, error) ||
      !write_rgb_ply((truth_dir / "true_colors.ply").string(), V_world, F, C, error) ||
      !write_colmap_scene_info((truth_dir / "scene.txt").string(), info, error) ||
      (options.exposure > 0.0 &&
       !write_exposure_gains((truth_dir / "exposure_gains.txt").string(), gains, error)))
    return false;

  std::vector<LensWarp> warps(cameras.size());
#pragma omp parallel for schedule(dynamic)
  // A warp depends on the camera alone, so it is computed once here and then only read by the
  // views that share it. Each iteration writes its own element.
  for (int k = 0; k < n_cameras; ++k) warps[k] = lens_warp(cameras[k]);

  const std::vector<int> params =
      colmap.jpeg ? std::vector<int>{cv::IMWRITE_JPEG_QUALITY, colmap.jpeg_quality}
                  : std::vector<int>{};
  // One slot per view, sized beforehand, lets the threads store their results without locking.
  std::vector<VertexFlags> seen(options.views);
  // A parallel loop cannot be left by returning, so failures are collected and examined after it.
  std::vector<std::string> failures(options.views);
#pragma omp parallel
  {
    // Declared inside the parallel region, so each thread has its own scratch buffer and reuses it
    // from view to view.
    std::vector<RasterVertex> projected;
#pragma omp for schedule(dynamic)
    for (int i = 0; i < options.views; ++i) {
      const int k = i % n_cameras;
      cv::Mat bgr;
      render_lens_view(content, truth[i], cameras[k], warps[k], options.shading, projected, bgr,
                       seen[i]);
      // Gains are stored red, green, blue but the image is blue, green, red, hence the reversed
      // columns: gains (1.2, 1.0, 0.9) multiply as (0.9, 1.0, 1.2). Exposure and vignetting come
      // before the noise, so neither rescales it.
      if (options.exposure > 0.0)
        bgr = bgr.mul(cv::Scalar(gains(i, 2), gains(i, 1), gains(i, 0)));
      apply_vignetting(bgr, options.vignetting);
      // The seed comes from the options and the view index, not from the thread, so the schedule
      // does not affect it.
      const cv::Mat image = to_noisy_8bit(bgr, options.noise, photo_noise_seed(options, i));
      write_photo((root / "images" / names[i]).string(), image, params, failures[i]);
    }
  }
  // Going through the slots in view order reports the failure of the lowest view, whichever thread
  // failed first.
  for (const std::string& failure : failures)
    if (!failure.empty()) {
      error = failure;
      return false;
    }
  // The start poses with tie points observed from the true ones, as a rough model holds them.
  std::vector<Camera> view_cameras;
  // Expands the cameras to one per view, in the same view order as `truth` and `seen`, which are
  // passed along with them.
  for (int i = 0; i < options.views; ++i) view_cameras.push_back(cameras[i % n_cameras]);
  const SceneTiePoints ties = scene_tie_points(V, V_world, C, truth, view_cameras, seen,
                                               colmap.tie_points, tie_point_seed(options));
  std::vector<ColmapView> tied_views = start_views;
  // ties.views is in view order while the list runs camera by camera. With five views and two
  // cameras the second entry has id 3 and takes ties.views[2]; using the list position would
  // attach another view's points.
  for (ColmapView& view : tied_views) view.points2D = ties.views[view.image_id - 1];
  if (!write_colmap_text((root / info.model).string(), cameras, tied_views, error, ties.points))
    return false;
  // Merges the flags of all views into one per mesh vertex; the evaluation later needs as many
  // flags as true colours.
  const VertexFlags any = seen_by_any(seen, static_cast<std::size_t>(V.rows()));
  if (!write_vertex_flags((truth_dir / "seen_vertices.txt").string(), any, error)) return false;
  std::cerr << "scene: " << std::count(any.begin(), any.end(), true) << " of " << V.rows()
            << " vertices seen, " << ties.points.size()
            << " of them tie points; COLMAP project written to " << options.out_dir << "\n";
  return true;
}

}  // namespace velunor
