/*
 * Scores the result of a run against the known truth of its synthetic scene: camera poses, vertex
 * colours, and how well the coloured mesh explains the photographs. evaluate_scene reads the
 * files, hands COLMAP-format scenes to their own evaluation and fills one Evaluation;
 * print_evaluation turns that into a table or a single line of key=value pairs. Truth and start
 * poses are required, while missing results of the run are reported on stderr and their part is
 * left out. Each part carries a `present` flag, which the printing goes by. Views and vertices are
 * matched by index throughout.
 */
#include "tools/evaluate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>

#include "camera/frames.h"
#include "camera/rigid3.h"
#include "image/sample_bilinear.h"
#include "io/exposure_file.h"
#include "io/image_set.h"
#include "io/mesh_reader.h"
#include "io/run_config.h"
#include "tools/colmap_evaluate.h"
#include "tools/common_motion.h"
#include "tools/rasterizer.h"
#include "tools/scene_io.h"

namespace velunor {
namespace {

// The fixed column widths go with the heading that print_evaluation prints above these lines, so
// change both together.
void print_pose_line(std::ostream& out, const char* name, const PoseErrors& e) {
  char line[200];
  std::snprintf(line, sizeof line, "%-8s %10.4f %10.4f %12.6f %12.6f %12.4f %11.4f %12.6f\n",
                name, e.rot_mean, e.rot_max, e.trans_mean, e.trans_max, e.rel_rot_mean,
                e.common_rot, e.common_trans);
  out << line;
}

}  // namespace

double rotation_error_deg(const Eigen::Matrix3d& R_est, const Eigen::Matrix3d& R_true) {
  // Q is the rotation left over between estimate and truth, the identity when they agree. The
  // estimate is made a proper rotation first; the truth is used as it is.
  const Eigen::Matrix3d Q = nearest_rotation(R_est) * R_true.transpose();
  // atan2 of sine and cosine stays accurate for tiny angles, unlike acos of the trace.
  const Eigen::Vector3d sine(Q(2, 1) - Q(1, 2), Q(0, 2) - Q(2, 0), Q(1, 0) - Q(0, 1));
  // The vector built from Q's off-diagonal differences has length 2 sin(angle), and the trace is 1
  // + 2 cos(angle). For a quarter turn about z they are 2 and 1, so this is atan2(1, 0), 90
  // degrees. The length is never negative, so the result lies between 0 and 180.
  const double angle = std::atan2(0.5 * sine.norm(), 0.5 * (Q.trace() - 1.0));
  return angle * 180.0 / EIGEN_PI;
}

bool read_colors_against(const std::string& path, const Eigen::MatrixXd& V_true,
                         const Eigen::MatrixXd& C_true, const VertexFlags& seen, ColorError& result,
                         std::string& error) {
  Eigen::MatrixXd V, C;
  if (!read_rgb_ply(path, V, C, error)) return false;
  // Colours are compared row by row, so the file must have the truth's vertices in the same order.
  // The count is checked here, the positions are not. On failure `result` keeps its earlier value.
  if (V.rows() != V_true.rows()) {
    error = path + ": " + std::to_string(V.rows()) + " vertices, the truth has " +
            std::to_string(V_true.rows());
    return false;
  }
  result = color_rmse(C, C_true, seen);
  return true;
}

// For poses as the scene files store them: both lists are converted to mesh-to-camera form, which
// camera_pose_errors expects.
PoseErrors pose_errors(const Poses& estimate, const Poses& truth) {
  Poses P, T;
  for (const Eigen::Matrix4d& M : estimate) P.push_back(cam_from_mesh_from_file(M));
  for (const Eigen::Matrix4d& M : truth) T.push_back(cam_from_mesh_from_file(M));
  return camera_pose_errors(P, T);
}

PoseErrors camera_pose_errors(const Poses& estimate, const Poses& truth) {
  PoseErrors e;
  e.present = true;
  // Entries beyond the shorter list are ignored. With no pair the result is still marked present,
  // so callers compare the counts first when a difference matters.
  const std::size_t n = std::min(estimate.size(), truth.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Eigen::Matrix4d& P = estimate[i];
    const Eigen::Matrix4d& T = truth[i];
    const double rot = rotation_error_deg(P.topLeftCorner<3, 3>(), T.topLeftCorner<3, 3>());
    // The translation of a mesh-to-camera pose is where the mesh origin lies in the camera's
    // frame. This is therefore the shift of that origin as the camera sees it, not the distance
    // between camera centres.
    const double trans = (P.topRightCorner<3, 1>() - T.topRightCorner<3, 1>()).norm();
    e.rot_mean += rot / n;
    e.trans_mean += trans / n;
    e.rot.push_back(rot);
    e.trans.push_back(trans);
    e.rot_max = std::max(e.rot_max, rot);
    e.trans_max = std::max(e.trans_max, trans);
  }
  long pairs = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const Eigen::Matrix3d Ri = estimate[i].topLeftCorner<3, 3>();
      const Eigen::Matrix3d Rj = estimate[j].topLeftCorner<3, 3>();
      const Eigen::Matrix3d Ti = truth[i].topLeftCorner<3, 3>();
      const Eigen::Matrix3d Tj = truth[j].topLeftCorner<3, 3>();
      // Ri * Rj^T turns camera j's frame into camera i's, and a rotation D of the mesh frame
      // cancels: (Ri * D) * (Rj * D)^T = Ri * Rj^T. An error that all views share therefore does
      // not show here; common_rot below measures it.
      e.rel_rot_mean += rotation_error_deg(Ri * Rj.transpose(), Ti * Tj.transpose());
      ++pairs;
    }
  // A single view forms no pair, and the mean then keeps its initial value.
  if (pairs > 0) e.rel_rot_mean /= pairs;
  std::vector<Rigid3d> est, tru;
  for (std::size_t i = 0; i < n; ++i) {
    est.push_back(nearest_rigid(estimate[i]));
    tru.push_back(nearest_rigid(truth[i]));
  }
  const Twist common = common_motion(est, tru);
  // The twist holds translation in its first three entries and rotation, in radians, in its last
  // three. These are lengths of the mean twist, so opposite errors cancel: two views turned by +2
  // and -2 degrees about the same mesh axis give a common rotation of 0, though rot_mean is 2.
  e.common_rot = common.tail<3>().norm() * 180.0 / EIGEN_PI;
  e.common_trans = common.head<3>().norm();
  return e;
}

ColorError color_rmse(const Eigen::MatrixXd& C, const Eigen::MatrixXd& C_true,
                      const VertexFlags& seen) {
  ColorError e;
  e.present = true;
  double sum = 0.0;
  const Eigen::Index n =
      std::min({C.rows(), C_true.rows(), static_cast<Eigen::Index>(seen.size())});
  for (Eigen::Index i = 0; i < n; ++i) {
    // Vertices not flagged as seen neither add to the sum nor to the count.
    if (!seen[static_cast<std::size_t>(i)]) continue;
    sum += (C.row(i) - C_true.row(i)).squaredNorm();
    ++e.counted;
  }
  // Dividing by three channels per vertex gives an error per channel: a single vertex off by 10 in
  // each of R, G and B has a sum of 300 and an RMSE of 10.
  e.rmse = e.counted > 0 ? std::sqrt(sum / (3.0 * e.counted)) : 0.0;
  return e;
}

PhotometricError photometric_error(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                   const Eigen::MatrixXd& C, const Poses& poses,
                                   const std::vector<cv::Mat>& images,
                                   const Eigen::MatrixXd& gains, const Intrinsics& K) {
  PhotometricError e;
  e.present = true;
  double sum = 0.0;
  const std::size_t n_views = std::min(poses.size(), images.size());
  std::vector<RasterVertex> projected;
  // The rasteriser needs a colour per vertex, but only its depth map is used here, so zeros will
  // do.
  const Eigen::MatrixXd no_colors = Eigen::MatrixXd::Zero(V.rows(), 3);
  for (std::size_t i = 0; i < n_views; ++i) {
    const cv::Mat& image = images[i];
    PinholeCamera camera{poses[i], K, image.cols, image.rows};
    cv::Mat bgr, depth;
    project_mesh(V, camera, projected);
    rasterize_mesh(projected, F, no_colors, camera, 0.0, Eigen::Vector3d::Zero(), bgr, depth);
    // A vertex hidden behind another part of the mesh must not be compared with the pixel it
    // projects to, because that pixel shows the other surface. The depth map just drawn for this
    // view decides.
    const VertexFlags seen = depth_visible_vertices(projected, camera, depth, 0.01, 10);
    const Eigen::Index row = static_cast<Eigen::Index>(i);
    // A view without a row in `gains` is compared at gain 1, so an empty matrix means no exposure
    // correction at all.
    const Eigen::Vector3d g =
        row < gains.rows() ? Eigen::Vector3d(gains.row(row).transpose()) : Eigen::Vector3d::Ones();
    for (Eigen::Index k = 0; k < V.rows(); ++k) {
      if (!seen[static_cast<std::size_t>(k)]) continue;
      const RasterVertex& p = projected[static_cast<std::size_t>(k)];
      const Eigen::Vector3d bgr_sample = sample_bilinear(image, p.u, p.v);
      // The photographs are BGR and the mesh colours RGB, so the channels are swapped before the
      // comparison.
      const Eigen::Vector3d rgb(bgr_sample(2), bgr_sample(1), bgr_sample(0));
      // The gain acts on the mesh colour, not on the photograph. In one channel, colour 200 with
      // gain 0.9 against a sample of 0.7 gives 180 - 178.5 = 1.5. The three differences are joined
      // as a length, so 10 in each channel counts as about 17.3, unlike in color_rmse.
      sum += (g.cwiseProduct(C.row(k).transpose()) - 255.0 * rgb).norm();
      ++e.pairs;
    }
  }
  // Each (view, vertex) pair has the same weight, so a vertex seen in many views counts more than
  // one seen once.
  e.mean = e.pairs > 0 ? sum / e.pairs : 0.0;
  return e;
}

namespace {

// The scene's photographs as float BGR 0..1; false when one is missing.
bool read_scene_images(const std::string& root, std::size_t views, std::vector<cv::Mat>& images,
                       std::string& error) {
  images.clear();
  for (std::size_t i = 0; i < views; ++i) {
    const std::string path = view_image_name(root + "data/color", static_cast<int>(i));
    const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    if (image.empty()) {
      error = path + ": cannot be read";
      return false;
    }
    cv::Mat as_float;
    // IMREAD_COLOR delivers 8-bit channels; dividing by 255 brings them to 0..1, which
    // photometric_error multiplies back to the range of the mesh colours.
    image.convertTo(as_float, CV_32FC3, 1.0 / 255.0);
    images.push_back(as_float);
  }
  return true;
}

// The photometric error of out/ under its refined poses, when everything it needs is there.
void evaluate_photometric(const std::string& root, const Poses& refined_file,
                          Evaluation& evaluation) {
  std::string problem;
  RunConfig config;
  read_run_config_file(root + "data/init_velunor.txt", config);
  Eigen::MatrixXd V, C, V_mesh;
  Eigen::MatrixXi F;
  std::vector<cv::Mat> images;
  // The faces come from data/out.obj but index the vertices of the coloured result, so both files
  // must number their vertices alike. V_mesh is read along with the faces and not used further.
  // One photograph is read per refined pose.
  if (!read_rgb_ply(root + "out/colored_mesh.ply", V, C, problem) ||
      !read_triangle_mesh(root + "data/out.obj", V_mesh, F, problem) ||
      !read_scene_images(root, refined_file.size(), images, problem)) {
    std::cerr << "evaluate: no photometric error: " << problem << "\n";
    return;
  }
  Eigen::MatrixXd gains;
  // The gains are optional: without a readable file the matrix gets no rows, and each view is
  // compared at gain 1.
  if (!read_exposure_gains(root + "out/exposure_gains.txt", gains, problem)) gains.resize(0, 3);
  Poses poses;
  for (const Eigen::Matrix4d& M : refined_file) poses.push_back(cam_from_mesh_from_file(M));
  evaluation.photometric =
      photometric_error(V, F, C, poses, images, gains, config.intrinsic_params);
}

}  // namespace

bool evaluate_scene(const std::string& scene_dir, const std::string& baseline_ply,
                    Evaluation& evaluation, std::string& error) {
  const std::string root = scene_dir + "/";
  // The presence of this file marks a COLMAP-format scene, so the test must come before the native
  // files are read.
  if (std::filesystem::exists(root + "truth/scene.txt"))
    return evaluate_colmap_scene(scene_dir, baseline_ply, evaluation, error);
  Poses truth, start;
  Eigen::MatrixXd V_true, C_true;
  VertexFlags seen;
  if (!read_scene_poses(root + "truth/true_poses.txt", truth, error) ||
      !read_scene_poses(root + "data/pose.txt", start, error) ||
      !read_rgb_ply(root + "truth/true_colors.ply", V_true, C_true, error) ||
      !read_vertex_flags(root + "truth/seen_vertices.txt", seen, error))
    return false;
  // Poses are paired by view index and flags by vertex index, so unequal counts would compare
  // things that do not belong together.
  if (start.size() != truth.size() || seen.size() != static_cast<std::size_t>(V_true.rows())) {
    error = scene_dir + ": the start poses, truth poses or vertex flags do not match in count";
    return false;
  }
  // Starts afresh, so that a part not filled in below cannot carry over from an earlier call.
  evaluation = Evaluation();
  evaluation.start = pose_errors(start, truth);

  Poses refined;
  // Problems with the run's own output go into this separate string and to stderr. `error` is kept
  // for those that make the function fail, so a scene without results still gets its start errors.
  std::string problem;
  if (!read_scene_poses(root + "out/refined_poses.txt", refined, problem))
    std::cerr << "evaluate: no refined poses: " << problem << "\n";
  else if (refined.size() != truth.size())
    std::cerr << "evaluate: " << root << "out/refined_poses.txt has " << refined.size()
              << " views, the truth " << truth.size() << "\n";
  else {
    evaluation.refined = pose_errors(refined, truth);
    evaluate_photometric(root, refined, evaluation);
  }

  if (!read_colors_against(root + "out/colored_mesh.ply", V_true, C_true, seen, evaluation.color,
                           problem))
    std::cerr << "evaluate: no result colours: " << problem << "\n";
  // The caller names the baseline explicitly, so failing to read it fails the evaluation, unlike a
  // missing result. An empty path means no baseline was asked for.
  if (!baseline_ply.empty() &&
      !read_colors_against(baseline_ply, V_true, C_true, seen, evaluation.baseline, error))
    return false;
  return true;
}

void print_evaluation(const Evaluation& e, bool one_line, std::ostream& out) {
  // One line for scripts: each entry ends in a space, and the keys of an absent part are left out
  // rather than printed as zero.
  if (one_line) {
    char buffer[400];
    auto poses = [&](const char* name, const PoseErrors& p) {
      if (!p.present) return;
      std::snprintf(buffer, sizeof buffer,
                    "%s_rot_mean=%.6g %s_rot_max=%.6g %s_trans_mean=%.6g %s_trans_max=%.6g "
                    "%s_rel_rot_mean=%.6g %s_common_rot=%.6g %s_common_trans=%.6g ",
                    name, p.rot_mean, name, p.rot_max, name, p.trans_mean, name, p.trans_max, name,
                    p.rel_rot_mean, name, p.common_rot, name, p.common_trans);
      out << buffer;
    };
    poses("start", e.start);
    poses("refined", e.refined);
    // Relative values need a positive object size, which also guards the divisions below.
    if (e.object_size > 0) {
      out << "object_size=" << e.object_size << " ";
      // The pairs hold references, so the errors are not copied along with their per-view lists.
      for (const auto& [name, p] : {std::pair<const char*, const PoseErrors&>{"start", e.start},
                                    {"refined", e.refined}})
        if (p.present)
          out << name << "_trans_mean_rel=" << p.trans_mean / e.object_size << " " << name
              << "_trans_max_rel=" << p.trans_max / e.object_size << " " << name
              << "_common_trans_rel=" << p.common_trans / e.object_size << " ";
    }
    if (e.color.present) out << "color_rmse=" << e.color.rmse << " seen=" << e.color.counted << " ";
    if (e.baseline.present) out << "baseline_rmse=" << e.baseline.rmse << " ";
    if (e.photometric.present) out << "photometric=" << e.photometric.mean << " ";
    for (std::size_t i = 0; i < e.refined.rot.size(); ++i)
      out << "view" << i << "_rot=" << e.refined.rot[i] << " view" << i
          << "_trans=" << e.refined.trans[i] << " ";
    out << "\n";
    return;
  }
  // The size also selects the heading, because with it the translations are in scene units and
  // refer to the object's centre.
  if (e.object_size > 0)
    out << "poses (object-to-camera, the object's centre at the origin; rotation in degrees, "
           "translation in scene units)\n";
  else
    out << "poses (mesh-to-camera; rotation in degrees, translation in mesh units)\n";
  out << "            rot mean    rot max   trans mean    trans max  rel rot mean  common rot"
         "  common trans\n";
  if (e.start.present) print_pose_line(out, "start", e.start);
  if (e.refined.present) print_pose_line(out, "refined", e.refined);
  if (e.object_size > 0) {
    out << "translation relative to the object size (" << e.object_size << " scene units):\n";
    char line[200];
    for (const auto& [name, p] : {std::pair<const char*, const PoseErrors&>{"start", e.start},
                                  {"refined", e.refined}})
      if (p.present) {
        std::snprintf(line, sizeof line, "%-8s mean %.3e  max %.3e  common %.3e\n", name,
                      p.trans_mean / e.object_size, p.trans_max / e.object_size,
                      p.common_trans / e.object_size);
        out << line;
      }
  }
  if (e.color.present)
    out << "colour RMSE (0..255) over " << e.color.counted << " seen vertices: " << e.color.rmse
        << "\n";
  if (e.baseline.present) out << "baseline colour RMSE (0..255): " << e.baseline.rmse << "\n";
  if (e.photometric.present)
    out << "photometric error (0..255) over " << e.photometric.pairs
        << " (view, vertex) pairs: " << e.photometric.mean << "\n";
  if (!e.start.rot.empty()) {
    out << "per view      start rot  start trans  refined rot  refined trans\n";
    char line[160];
    // The rows follow the start poses. Where there is no refined pose the refined columns show 0,
    // which then means missing and not a perfect fit.
    for (std::size_t i = 0; i < e.start.rot.size(); ++i) {
      const bool refined = i < e.refined.rot.size();
      std::snprintf(line, sizeof line, "view %-6zu %10.4f %12.6f %12.4f %14.6f", i,
                    e.start.rot[i], e.start.trans[i], refined ? e.refined.rot[i] : 0.0,
                    refined ? e.refined.trans[i] : 0.0);
      out << line;
      // Names are added where the evaluation supplied them; other rows have the index alone.
      if (i < e.view_names.size()) out << "  " << e.view_names[i];
      out << "\n";
    }
  }
}

}  // namespace velunor
