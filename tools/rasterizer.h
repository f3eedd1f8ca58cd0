#pragma once
// A small deterministic CPU z-buffer rasteriser for rendering synthetic photographs.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <vector>

#include "camera/intrinsics.h"
#include "camera/vertex_flags.h"

namespace velunor {

// A pinhole camera: `cam_from_mesh` maps mesh points to the camera frame (x right, y down,
// z forward); pixels as project_camera_point gives them, pixel centres at integers.
struct PinholeCamera {
  Eigen::Matrix4d cam_from_mesh = Eigen::Matrix4d::Identity();
  Intrinsics intrinsics{525.0, 525.0, 319.5, 239.5};
  int width = 640, height = 480;
};

// A mesh vertex in a camera: camera-frame position X (mesh units) and pixel (u, v).
struct RasterVertex {
  double x, y, z;
  double u, v;
};

// Projects every row of V (n x 3, mesh frame) into `camera`, into `projected` (resized to n;
// its storage is reused from call to call).
void project_mesh(const Eigen::MatrixXd& V, const PinholeCamera& camera,
                  std::vector<RasterVertex>& projected);

// Renders the mesh of vertices `projected` (as made by project_mesh) and triangles F (m x 3) with
// per-vertex colours C (n x 3, RGB in 0..1) from `camera`. Each pixel centre covered by a triangle
// takes the perspective-correct barycentric mix of its corners' colours, times 1 - shading +
// shading * |cos| of the angle between the face normal and the viewing ray. Triangles with a corner
// nearer than 1 mm are skipped. Outputs: `bgr` (height x width CV_32FC3, blue, green, red in 0..1;
// `background_rgb` where nothing is drawn) and `depth` (CV_32FC1, camera-frame Z, +infinity where
// nothing is drawn).
void rasterize_mesh(const std::vector<RasterVertex>& projected, const Eigen::MatrixXi& F,
                    const Eigen::MatrixXd& C, const PinholeCamera& camera, double shading,
                    const Eigen::Vector3d& background_rgb, cv::Mat& bgr, cv::Mat& depth);

// The same drawn over what `bgr` and `depth` (the camera's size, as rasterize_mesh makes them)
// already hold: a pixel takes the mesh where the mesh is nearer than its depth.
void draw_mesh(const std::vector<RasterVertex>& projected, const Eigen::MatrixXi& F,
               const Eigen::MatrixXd& C, const PinholeCamera& camera, double shading,
               cv::Mat& bgr, cv::Mat& depth);

// Flags of the vertices that `camera` sees in `depth` (as made by rasterize_mesh): in front of
// the camera, projecting at least `margin` pixels inside the image, and with Z within
// `tolerance` (mesh units) of the depth at the nearest pixel.
VertexFlags depth_visible_vertices(const std::vector<RasterVertex>& projected,
                                   const PinholeCamera& camera, const cv::Mat& depth,
                                   double tolerance, int margin);

}  // namespace velunor
