#pragma once
// Evaluation of a run on a synthetic scene against its truth.

#include <Eigen/Core>
#include <iosfwd>
#include <string>

#include "io/types.h"

namespace velunor {

// Angle of R_est * R_true^T in degrees; R_est is first projected onto the nearest rotation,
// since refined poses are only close to orthonormal.
double rotation_error_deg(const Eigen::Matrix3d& R_est, const Eigen::Matrix3d& R_true);

struct PoseErrors {
  bool present = false;
  double rot_mean = 0, rot_max = 0;      // degrees
  double trans_mean = 0, trans_max = 0;  // |t_est - t_true| of mesh-to-camera poses, mesh units
  // Mean error of the relative rotations R_i R_j^T over all pairs of views: the views'
  // mutual alignment, blind to a rotation of all views together.
  double rel_rot_mean = 0;  // degrees
};

// Errors of `estimate` against `truth`, both in the pose file's convention and of equal count;
// compared as mesh-to-camera poses after the run's conversion.
PoseErrors pose_errors(const Poses& estimate, const Poses& truth);

struct ColorError {
  bool present = false;
  double rmse = 0;  // 0..255, over the channels of the counted vertices
  long counted = 0;
};

// RMS difference of C (n x 3, 0..255) and C_true over the vertices flagged in `seen`.
ColorError color_rmse(const Eigen::MatrixXd& C, const Eigen::MatrixXd& C_true,
                      const VertexFlags& seen);

struct Evaluation {
  PoseErrors start, refined;
  ColorError color, baseline;
};

// Evaluates the scene folder: truth/ against data/pose.txt, out/refined_poses.txt,
// out/colored_mesh.ply and, when not empty, `baseline_ply`. The truth and the start poses
// must be readable; a missing result is reported on standard error and left out.
bool evaluate_scene(const std::string& scene_dir, const std::string& baseline_ply,
                    Evaluation& evaluation, std::string& error);

// Prints the evaluation as a small table, or as one line of key=value pairs when `one_line`.
void print_evaluation(const Evaluation& evaluation, bool one_line, std::ostream& out);

}  // namespace velunor
