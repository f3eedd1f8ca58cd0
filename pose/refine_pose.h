#pragma once
// Damped Gauss-Newton refinement of one view's pose on the photometric residual.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <string>

#include "io/types.h"
#include "pose/refine_summary.h"

namespace velunor {

// True when every flagged vertex projects under `pose` into
// [margin, width - margin] x [margin, height - margin] (inclusive, limits formed in ints)
// and lies in front of the camera (camera-frame Z > 0).
bool all_visible_inside_image(const Eigen::MatrixXd& V, const Eigen::Matrix4d& pose,
                              const VertexFlags& visible, double fx, double fy, double cx,
                              double cy, int width, int height, int margin);

// The same test for points gathered as columns (3 x k, mesh frame).
bool all_points_inside_image(const Eigen::Matrix3Xd& points, const Eigen::Matrix4d& pose, double fx,
                             double fy, double cx, double cy, int width, int height, int margin);

// Refines `pose` (mesh to camera, in place) for at most iter_max_T iterations. The progress
// lines ("aita:= %f\n" per rejected candidate, "%d %f\n" per accepted step) are appended to
// `log` rather than printed, so that views refined in parallel can be printed in order.
// A singular or non-finite step ends the refinement with the last accepted pose: singular
// means the LU's reciprocal condition estimate is below 16 machine epsilons (or not a number).
// `summary`, when given, receives what the refinement did; filling it changes nothing else.
void refine_view_pose(const Eigen::MatrixXd& V, const Eigen::MatrixXd& C,
                      const VertexFlags& visible, const cv::Mat& image, const cv::Mat& grad_x,
                      const cv::Mat& grad_y, Eigen::Matrix4d& pose, double fx, double fy, double cx,
                      double cy, int iter_max_T, std::string& log,
                      RefineSummary* summary = nullptr);

}  // namespace velunor
