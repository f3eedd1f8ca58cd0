#pragma once
// Evaluation of a run on a synthetic scene against its truth.

#include <Eigen/Core>
#include <iosfwd>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "camera/intrinsics.h"
#include "camera/poses.h"
#include "camera/vertex_flags.h"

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
  std::vector<double> rot, trans;  // per view, degrees and mesh units
  // The motion all views share away from the truth: the mean twist of truth_i^-1 * estimate_i
  // (mesh frame), as a rotation angle and a translation. It slides the colours over the
  // surface without spoiling the views' mutual agreement.
  double common_rot = 0;    // degrees
  double common_trans = 0;  // mesh units
};

// Errors of `estimate` against `truth`, both in the pose file's convention and of equal count;
// compared as mesh-to-camera poses after the run's conversion.
PoseErrors pose_errors(const Poses& estimate, const Poses& truth);
// The same of mesh-to-camera poses; translations in the poses' units.
PoseErrors camera_pose_errors(const Poses& estimate, const Poses& truth);

struct ColorError {
  bool present = false;
  double rmse = 0;  // 0..255, over the channels of the counted vertices
  long counted = 0;
};

// RMS difference of C (n x 3, 0..255) and C_true over the vertices flagged in `seen`.
ColorError color_rmse(const Eigen::MatrixXd& C, const Eigen::MatrixXd& C_true,
                      const VertexFlags& seen);

struct PhotometricError {
  bool present = false;
  double mean = 0;  // mean Euclidean length of gain * colour - image over (view, vertex), 0..255
  long pairs = 0;   // (view, vertex) pairs counted
};

// How well a result explains its own photographs: for every view, the vertices it sees under
// `poses` (mesh to camera; depth test on the CPU raster, 10-pixel border margin) and the
// length of gains(view) * C(vertex) - image(projection), averaged over all such pairs.
// C: n x 3 RGB 0..255; images: CV_32FC3 BGR 0..1; gains: views x 3 RGB (empty: all ones);
// K: fx, fy, cx, cy.
PhotometricError photometric_error(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                   const Eigen::MatrixXd& C, const Poses& poses,
                                   const std::vector<cv::Mat>& images,
                                   const Eigen::MatrixXd& gains, const Intrinsics& K);

// The colours of the binary PLY at `path` against C_true over the vertices flagged in `seen`.
// False, with `error`, when it does not read or its vertex count is not V_true's.
bool read_colors_against(const std::string& path, const Eigen::MatrixXd& V_true,
                         const Eigen::MatrixXd& C_true, const VertexFlags& seen, ColorError& result,
                         std::string& error);

struct Evaluation {
  PoseErrors start, refined;
  ColorError color, baseline;
  PhotometricError photometric;  // of the result under its refined poses and own gains
  // A COLMAP project's: translations are in its own units, measured in the frame centred on
  // the object, and also reported relative to this size (scene units). 0 for native scenes.
  double object_size = 0;
  std::vector<std::string> view_names;  // per view, in image-id order (COLMAP projects)
};

// Evaluates the scene folder: a COLMAP project (truth/scene.txt says so) as
// evaluate_colmap_scene does; else truth/ against data/pose.txt, out/refined_poses.txt,
// out/colored_mesh.ply (with out/exposure_gains.txt when present, for the photometric error)
// and, when not empty, `baseline_ply`. The truth and the start poses
// must be readable; a missing result is reported on standard error and left out.
bool evaluate_scene(const std::string& scene_dir, const std::string& baseline_ply,
                    Evaluation& evaluation, std::string& error);

// Prints the evaluation as a small table with per-view lines, or as one line of key=value
// pairs when `one_line`.
void print_evaluation(const Evaluation& evaluation, bool one_line, std::ostream& out);

}  // namespace velunor
