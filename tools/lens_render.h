#pragma once
// Synthetic photographs through a lens camera: a pinhole render resampled along the lens's
// rays, so that a point lands where the camera's model puts it.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <vector>

#include "camera/camera_model.h"
#include "camera/vertex_flags.h"
#include "tools/rasterizer.h"
#include "tools/scene_content.h"

namespace velunor {

// What rendering through one distorted camera needs, worked out once for all its views.
struct LensWarp {
  cv::Mat rays;  // CV_64FC2: the normalized undistorted point (x / z, y / z) of every pixel
  Intrinsics cover;  // a pinhole camera whose image holds all those rays, with a margin
  int cover_width = 0, cover_height = 0;
};

// The warp of `camera`; empty rays for a camera without distortion, which renders directly.
LensWarp lens_warp(const Camera& camera);

// The photograph (CV_32FC3 BGR 0..1, the camera's size, before exposure, vignetting and noise)
// of `content` (render_photo's: the object over the backdrop or kSceneBackground) seen under
// `cam_from_mesh` (mesh units) through `camera` with `warp` = lens_warp(camera), and the
// vertices of the content's mesh it sees (seen_mesh_vertices, kBorderMargin pixels inside the
// photograph). Without distortion this is the native scenes' rendering exactly; with it each
// pixel samples the cover render bilinearly along its ray. `projected` is scratch space reused
// from call to call.
void render_lens_view(const SceneContent& content, const Eigen::Matrix4d& cam_from_mesh,
                      const Camera& camera, const LensWarp& warp, double shading,
                      std::vector<RasterVertex>& projected, cv::Mat& bgr, VertexFlags& seen);

// The same of the object V, F with colours C (RGB 0..1) on the plain background, its own mesh.
void render_lens_view(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                      const Eigen::MatrixXd& C, const Eigen::Matrix4d& cam_from_mesh,
                      const Camera& camera, const LensWarp& warp, double shading,
                      std::vector<RasterVertex>& projected, cv::Mat& bgr, VertexFlags& seen);

}  // namespace velunor
