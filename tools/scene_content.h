#pragma once
// What a synthetic scene's photographs show and what its mesh file holds. By default both are
// the one object on a plain background; the options make them differ as they do on real
// data: a backdrop around the object that no mesh holds, a mesh of only part of the
// photographed surface (its borders inside the photographs), a bulge of the mesh that the
// photographs lack.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "camera/camera_model.h"
#include "camera/poses.h"
#include "camera/vertex_flags.h"
#include "tools/backdrop.h"
#include "tools/rasterizer.h"
#include "tools/scene_generator.h"

namespace velunor {

struct SceneContent {
  // The object as photographed: n x 3 vertices (mesh frame, mesh units), m x 3 triangles,
  // n x 3 RGB colours in 0..1.
  Eigen::MatrixXd V, C;
  Eigen::MatrixXi F;
  Backdrop backdrop;  // made by place_backdrop once the cameras are known

  // The mesh written for the run and described by the truth files.
  bool mesh_is_object() const { return !own_mesh; }
  const Eigen::MatrixXd& mesh_V() const { return own_mesh ? part_V : V; }
  const Eigen::MatrixXi& mesh_F() const { return own_mesh ? part_F : F; }
  const Eigen::MatrixXd& mesh_C() const { return own_mesh ? part_C : C; }

  // When the mesh is not the object: its own vertices, triangles and colours (a bulge's
  // vertices keep the colour of where they came from), and per vertex whether it lies on the
  // photographed surface (false: moved out by the bulge).
  bool own_mesh = false;
  bool has_bulge = false;
  Eigen::MatrixXd part_V, part_C;
  Eigen::MatrixXi part_F;
  VertexFlags real;

  // Texture finer than the mesh: V, F, C are the fine surface the photographs show and the
  // truth keeps; the mesh's vertex colours are the colours of that surface nearest to them,
  // and gap_mean, gap_max how far its vertices are from it (mesh units; 0 when subdivided).
  bool fine_truth = false;
  double gap_mean = 0.0, gap_max = 0.0;
};

// The object (options.mesh_path's, the procedural blob or the façade, with its colours) and
// the mesh: the object, or the faces whose centroid lies within the central options.partial of
// the object's extent along its longer horizontal axis (x or z) with the vertices they use,
// (or, with options.texture_detail or coarse_faces, the object itself under a finer surface
// for the photographs: see SceneOptions),
// in their order; then, with options.spurious > 0, a bulge of height spurious *
// kSceneObjectSize pushed out of that mesh: out of the blob's upper side, or up and forward
// out of the façade's top edge (as stereo meshes bulge into the sky). False with `error` when
// the mesh cannot be read or the part holds no triangle.
bool make_scene_content(const SceneOptions& options, SceneContent& content, std::string& error);

// The true mesh-to-camera poses of the scene's views, view i taken with cameras[i % size] (of
// the COLMAP convention; a native scene has one pinhole camera), and their distance from the
// origin: an orbit far enough for every camera to hold the whole object (blob), or an arc
// near enough for the façade to fill most of each photograph while all of it stays
// 2 * kBorderMargin pixels inside.
Poses scene_truth_poses(const SceneOptions& options, const SceneContent& content,
                        const std::vector<Camera>& cameras, double& distance);

// With options.textured_background: a sky sphere of 6 times the camera distance and a ground
// plane under the object (and under the lowest camera), textured at the camera distance's
// scale. Else nothing.
void place_backdrop(const SceneOptions& options, const Poses& cam_from_mesh, double distance,
                    SceneContent& content);

// What `camera` photographs (before exposure, vignetting and noise): `bgr` CV_32FC3 BGR 0..1 and
// `depth` CV_32FC1 camera-frame Z, +infinity where nothing is; the backdrop, else
// kSceneBackground, with the object over it. `projected` holds the object's vertices in the
// camera after the call (scratch space reused from call to call).
void render_photo(const SceneContent& content, const PinholeCamera& camera, double shading,
                  std::vector<RasterVertex>& projected, cv::Mat& bgr, cv::Mat& depth);

// The mesh vertices that `camera` sees, given the photograph's `depth` from render_photo and
// `projected` as render_photo left it: on the photographed surface, not hidden there
// (kSeenTolerance), not hidden by a bulge of the mesh either, and `margin` pixels inside the
// image. `projected` holds the mesh's vertices in the camera after the call.
VertexFlags seen_mesh_vertices(const SceneContent& content, const PinholeCamera& camera,
                               const cv::Mat& depth, int margin,
                               std::vector<RasterVertex>& projected);

}  // namespace velunor
