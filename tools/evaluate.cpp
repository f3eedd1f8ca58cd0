#include "tools/evaluate.h"

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "camera/frames.h"
#include "tools/scene_io.h"

namespace velunor {
namespace {

bool read_colors_against(const std::string& path, const Eigen::MatrixXd& V_true,
                         const Eigen::MatrixXd& C_true, const VertexFlags& seen, ColorError& result,
                         std::string& error) {
  Eigen::MatrixXd V, C;
  if (!read_rgb_ply(path, V, C, error)) return false;
  if (V.rows() != V_true.rows()) {
    error = path + ": " + std::to_string(V.rows()) + " vertices, the truth has " +
            std::to_string(V_true.rows());
    return false;
  }
  result = color_rmse(C, C_true, seen);
  return true;
}

void print_pose_line(std::ostream& out, const char* name, const PoseErrors& e) {
  char line[200];
  std::snprintf(line, sizeof line, "%-8s %10.4f %10.4f %12.6f %12.6f %12.4f\n", name, e.rot_mean,
                e.rot_max, e.trans_mean, e.trans_max, e.rel_rot_mean);
  out << line;
}

}  // namespace

double rotation_error_deg(const Eigen::Matrix3d& R_est, const Eigen::Matrix3d& R_true) {
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(R_est, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d R = svd.matrixU() * svd.matrixV().transpose();
  const Eigen::Matrix3d Q = R * R_true.transpose();
  // atan2 of sine and cosine stays accurate for tiny angles, unlike acos of the trace.
  const Eigen::Vector3d sine(Q(2, 1) - Q(1, 2), Q(0, 2) - Q(2, 0), Q(1, 0) - Q(0, 1));
  const double angle = std::atan2(0.5 * sine.norm(), 0.5 * (Q.trace() - 1.0));
  return angle * 180.0 / EIGEN_PI;
}

PoseErrors pose_errors(const Poses& estimate, const Poses& truth) {
  PoseErrors e;
  e.present = true;
  const std::size_t n = std::min(estimate.size(), truth.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Eigen::Matrix4d P = cam_from_mesh_from_file(estimate[i]);
    const Eigen::Matrix4d T = cam_from_mesh_from_file(truth[i]);
    const double rot = rotation_error_deg(P.topLeftCorner<3, 3>(), T.topLeftCorner<3, 3>());
    const double trans = (P.topRightCorner<3, 1>() - T.topRightCorner<3, 1>()).norm();
    e.rot_mean += rot / n;
    e.trans_mean += trans / n;
    e.rot_max = std::max(e.rot_max, rot);
    e.trans_max = std::max(e.trans_max, trans);
  }
  long pairs = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const Eigen::Matrix3d Ri = cam_from_mesh_from_file(estimate[i]).topLeftCorner<3, 3>();
      const Eigen::Matrix3d Rj = cam_from_mesh_from_file(estimate[j]).topLeftCorner<3, 3>();
      const Eigen::Matrix3d Ti = cam_from_mesh_from_file(truth[i]).topLeftCorner<3, 3>();
      const Eigen::Matrix3d Tj = cam_from_mesh_from_file(truth[j]).topLeftCorner<3, 3>();
      e.rel_rot_mean += rotation_error_deg(Ri * Rj.transpose(), Ti * Tj.transpose());
      ++pairs;
    }
  if (pairs > 0) e.rel_rot_mean /= pairs;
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
    if (!seen[static_cast<std::size_t>(i)]) continue;
    sum += (C.row(i) - C_true.row(i)).squaredNorm();
    ++e.counted;
  }
  e.rmse = e.counted > 0 ? std::sqrt(sum / (3.0 * e.counted)) : 0.0;
  return e;
}

bool evaluate_scene(const std::string& scene_dir, const std::string& baseline_ply,
                    Evaluation& evaluation, std::string& error) {
  const std::string root = scene_dir + "/";
  Poses truth, start;
  Eigen::MatrixXd V_true, C_true;
  VertexFlags seen;
  if (!read_scene_poses(root + "truth/true_poses.txt", truth, error) ||
      !read_scene_poses(root + "data/pose.txt", start, error) ||
      !read_rgb_ply(root + "truth/true_colors.ply", V_true, C_true, error) ||
      !read_vertex_flags(root + "truth/seen_vertices.txt", seen, error))
    return false;
  if (start.size() != truth.size() || seen.size() != static_cast<std::size_t>(V_true.rows())) {
    error = scene_dir + ": the start poses, truth poses or vertex flags do not match in count";
    return false;
  }
  evaluation = Evaluation();
  evaluation.start = pose_errors(start, truth);

  Poses refined;
  std::string problem;
  if (!read_scene_poses(root + "out/refined_poses.txt", refined, problem))
    std::cerr << "evaluate: no refined poses: " << problem << "\n";
  else if (refined.size() != truth.size())
    std::cerr << "evaluate: " << root << "out/refined_poses.txt has " << refined.size()
              << " views, the truth " << truth.size() << "\n";
  else
    evaluation.refined = pose_errors(refined, truth);

  if (!read_colors_against(root + "out/colored_mesh.ply", V_true, C_true, seen, evaluation.color,
                           problem))
    std::cerr << "evaluate: no result colours: " << problem << "\n";
  if (!baseline_ply.empty() &&
      !read_colors_against(baseline_ply, V_true, C_true, seen, evaluation.baseline, error))
    return false;
  return true;
}

void print_evaluation(const Evaluation& e, bool one_line, std::ostream& out) {
  if (one_line) {
    char buffer[200];
    auto poses = [&](const char* name, const PoseErrors& p) {
      if (!p.present) return;
      std::snprintf(buffer, sizeof buffer,
                    "%s_rot_mean=%.6g %s_rot_max=%.6g %s_trans_mean=%.6g %s_trans_max=%.6g "
                    "%s_rel_rot_mean=%.6g ",
                    name, p.rot_mean, name, p.rot_max, name, p.trans_mean, name, p.trans_max, name,
                    p.rel_rot_mean);
      out << buffer;
    };
    poses("start", e.start);
    poses("refined", e.refined);
    if (e.color.present) out << "color_rmse=" << e.color.rmse << " seen=" << e.color.counted << " ";
    if (e.baseline.present) out << "baseline_rmse=" << e.baseline.rmse << " ";
    out << "\n";
    return;
  }
  out << "poses (mesh-to-camera; rotation in degrees, translation in mesh units)\n"
      << "            rot mean    rot max   trans mean    trans max  rel rot mean\n";
  if (e.start.present) print_pose_line(out, "start", e.start);
  if (e.refined.present) print_pose_line(out, "refined", e.refined);
  if (e.color.present)
    out << "colour RMSE (0..255) over " << e.color.counted << " seen vertices: " << e.color.rmse
        << "\n";
  if (e.baseline.present) out << "baseline colour RMSE (0..255): " << e.baseline.rmse << "\n";
}

}  // namespace velunor
