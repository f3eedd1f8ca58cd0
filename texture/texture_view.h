#pragma once
// What the texture step needs of one view: its photograph, gradients, pose, camera, gains and
// which vertices its depth test saw. Plain data, no GL.

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "camera/intrinsics.h"
#include "camera/vertex_flags.h"

namespace velunor {

struct TextureView {
  const cv::Mat* image = nullptr;   // CV_32FC3 blue-green-red, 0..1; null: no photograph here
  const cv::Mat* grad_x = nullptr;  // raw Sobel responses as GradientImage holds them
  const cv::Mat* grad_y = nullptr;
  Eigen::Matrix4d cam_from_mesh = Eigen::Matrix4d::Identity();
  ViewCamera camera;
  Eigen::Vector3d gains = Eigen::Vector3d::Ones();  // photograph ≈ gains × colour, per channel
  const VertexFlags* visible = nullptr;             // null or empty: sees nothing
};

}  // namespace velunor
