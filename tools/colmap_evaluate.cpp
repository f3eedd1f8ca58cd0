/*
 * Scores a run on a generated project by comparing its poses, vertex colours and rendered
 * appearance with the stored truth. evaluate_colmap_scene first loads the truth and start model,
 * whose absence is an error, then tries each result of the run and only reports on standard error
 * what it cannot use. poses_by_name puts each model's poses into the truth's order and the
 * object's frame, so that entry i means the same view everywhere. evaluate_photometric relies on
 * that order and runs only once all refined poses are matched.
 */
#include "tools/colmap_evaluate.h"

#include <iostream>
#include <map>
#include <opencv2/imgcodecs.hpp>

#include "io/exposure_file.h"
#include "io/mesh_reader.h"
#include "tools/colmap_scene_info.h"
#include "tools/colmap_text.h"
#include "tools/scene_generator.h"
#include "tools/scene_io.h"

namespace velunor {
namespace {

// The object-to-camera pose (object centre at the origin, scene units) of a world pose.
Eigen::Matrix4d cam_from_object(const Eigen::Matrix4d& cam_from_world,
                                const Eigen::Vector3d& offset) {
  Eigen::Matrix4d P = cam_from_world;
  // With X_world = X_object + offset, R X_world + t = R X_object + (R offset + t), so only the
  // translation changes.
  P.topRightCorner<3, 1>() += P.topLeftCorner<3, 3>() * offset;
  return P;
}

// The poses of `views` in the order of `truth`, matched by name; false, naming the first view
// of the truth that `views` lacks, when one is missing.
bool poses_by_name(const std::vector<ColmapView>& views, const std::vector<ColmapView>& truth,
                   const Eigen::Vector3d& offset, Poses& poses, std::string& missing) {
  // The map points into `views`, which must stay unchanged while it is used; of two views with one
  // name the later wins.
  std::map<std::string, const ColmapView*> by_name;
  for (const ColmapView& view : views) by_name[view.name] = &view;
  poses.clear();
  for (const ColmapView& t : truth) {
    const auto found = by_name.find(t.name);
    if (found == by_name.end()) {
      // `poses` then holds just the views before the missing one, so the caller must not use it.
      missing = t.name;
      return false;
    }
    poses.push_back(cam_from_object(found->second->cam_from_world, offset));
  }
  return true;
}

// The photometric error of out/ under its refined poses, each photograph undistorted into
// its camera's pinhole and the geometry brought back to metres for the rasteriser.
void evaluate_photometric(const std::string& root, const ColmapSceneInfo& info,
                          const std::vector<Camera>& cameras,
                          const std::vector<ColmapView>& truth, const Poses& refined,
                          Evaluation& evaluation) {
  std::string problem;
  Eigen::MatrixXd V, C, V_mesh;
  Eigen::MatrixXi F;
  // The faces come from the project's mesh but index the result's vertices and colours, so the
  // result must keep the mesh's vertex order.
  if (!read_rgb_ply(root + "out/colored_mesh.ply", V, C, problem) ||
      !read_triangle_mesh(root + info.mesh, V_mesh, F, problem)) {
    std::cerr << "evaluate: no photometric error: " << problem << "\n";
    return;
  }
  // Undoes X_world = s X + offset: with s = 2 and an offset of 10, a coordinate of 14 returns to
  // 2.
  const Eigen::MatrixXd V_m = (V.rowwise() - info.offset.transpose()) / info.units_scale;
  Eigen::MatrixXd gains;
  // Gains are optional. Without the file the matrix has no rows, and each view below is given an
  // empty one.
  if (!read_exposure_gains(root + "out/exposure_gains.txt", gains, problem)) gains.resize(0, 3);
  PhotometricError total;
  total.present = true;
  double sum = 0.0;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    const Camera* camera = nullptr;
    for (const Camera& c : cameras)
      if (c.id == truth[i].camera_id) camera = &c;
    const std::string path = root + info.images + "/" + truth[i].name;
    const cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
    // One unreadable photograph drops the whole figure rather than averaging over fewer views;
    // evaluation.photometric is assigned only at the end.
    if (!camera || photo.empty()) {
      std::cerr << "evaluate: no photometric error: " << path << " cannot be read\n";
      return;
    }
    cv::Mat image;
    undistort_photo(photo, *camera).convertTo(image, CV_32FC3, 1.0 / 255.0);
    Eigen::Matrix4d pose = refined[i];
    // Scaling a scene scales the camera coordinates with it, so the translation is divided by the
    // same factor as the vertices while the rotation stays.
    pose.topRightCorner<3, 1>() /= info.units_scale;
    const Eigen::Index row = static_cast<Eigen::Index>(i);
    const Eigen::MatrixXd view_gains =
        row < gains.rows() ? Eigen::MatrixXd(gains.row(row)) : Eigen::MatrixXd(0, 3);
    const PhotometricError e = photometric_error(V_m, F, C, {pose}, {image}, view_gains,
                                                 undistorted_intrinsics(*camera));
    // Each view weighs by its pairs: means of 0.02 over 100 pairs and 0.05 over 300 give (2 + 15)
    // / 400 = 0.0425.
    sum += e.mean * e.pairs;
    total.pairs += e.pairs;
  }
  total.mean = total.pairs > 0 ? sum / total.pairs : 0.0;
  evaluation.photometric = total;
}

}  // namespace

bool evaluate_colmap_scene(const std::string& scene_dir, const std::string& baseline_ply,
                           Evaluation& evaluation, std::string& error) {
  const std::string root = scene_dir + "/";
  ColmapSceneInfo info;
  std::vector<Camera> cameras, start_cameras, out_cameras;
  std::vector<ColmapView> truth, start_views, out_views;
  Eigen::MatrixXd V_true, C_true;
  VertexFlags seen;
  if (!read_colmap_scene_info(root + "truth/scene.txt", info, error) ||
      !read_colmap_text(root + "truth/colmap", cameras, truth, error) ||
      !read_colmap_text(root + info.model, start_cameras, start_views, error) ||
      !read_rgb_ply(root + "truth/true_colors.ply", V_true, C_true, error) ||
      !read_vertex_flags(root + "truth/seen_vertices.txt", seen, error))
    return false;
  // Flags and colours are matched by vertex index, so their counts must agree before any
  // comparison.
  if (seen.size() != static_cast<std::size_t>(V_true.rows())) {
    error = scene_dir + ": the vertex flags and the true colours do not match in count";
    return false;
  }
  Poses truth_poses, start, refined;
  std::string missing;
  // Matching the truth with itself finds every name; the call serves to bring its poses into the
  // object's frame.
  if (!poses_by_name(truth, truth, info.offset, truth_poses, missing)) return false;
  if (!poses_by_name(start_views, truth, info.offset, start, missing)) {
    error = root + info.model + "/images.txt: no image " + missing;
    return false;
  }
  evaluation = Evaluation();
  evaluation.object_size = info.object_size;
  for (const ColmapView& view : truth) evaluation.view_names.push_back(view.name);
  evaluation.start = camera_pose_errors(start, truth_poses);

  // Failures of the run's own results go into this separate string, leaving `error` for those that
  // make the function return false.
  std::string problem;
  if (!read_colmap_text(root + "out/colmap", out_cameras, out_views, problem))
    std::cerr << "evaluate: no refined poses: " << problem << "\n";
  else if (!poses_by_name(out_views, truth, info.offset, refined, missing))
    std::cerr << "evaluate: " << root << "out/colmap/images.txt has no image " << missing << "\n";
  else {
    evaluation.refined = camera_pose_errors(refined, truth_poses);
    evaluate_photometric(root, info, cameras, truth, refined, evaluation);
  }

  if (!read_colors_against(root + "out/colored_mesh.ply", V_true, C_true, seen, evaluation.color,
                           problem))
    std::cerr << "evaluate: no result colours: " << problem << "\n";
  // A baseline is read only when the caller names one, and then failing to read it fails the
  // evaluation, unlike a missing result of the run.
  if (!baseline_ply.empty() &&
      !read_colors_against(baseline_ply, V_true, C_true, seen, evaluation.baseline, error))
    return false;
  return true;
}

}  // namespace velunor
