#pragma once
// What the alternation works on: the scene, read once, and the estimate it refines.

#include <Eigen/Core>
#include <algorithm>
#include <vector>

#include "app/view_blocks.h"
#include "camera/intrinsics.h"
#include "camera/poses.h"
#include "camera/scene_frame.h"
#include "camera/tie_points.h"
#include "camera/vertex_flags.h"
#include "color/gain_fit.h"
#include "numeric/parallel.h"
#include "io/view.h"

namespace velunor {

// The mesh, the photographs and the camera. Only the window run's overlay draws into the
// photographs' 8-bit copies; nothing else changes after reading.
struct Scene {
  Eigen::MatrixXd V;   // n x 3 vertex positions, mesh frame
  Eigen::MatrixXi F;   // m x 3 triangles, 0-based
  Eigen::Matrix3Xd N;  // 3 x n unit vertex normals, one per column
  std::vector<View> views;  // one per view; in a run over processes only `block` holds images
  std::vector<ViewCamera> cameras;  // per view: pinhole intrinsics and photograph size
  SceneFrame frame;                 // the scene's length unit and drawing origin
  // An adapted scene's positions in its frame (points_in_frame), for the pose refinement;
  // empty otherwise.
  Eigen::MatrixXd V_frame;
  ViewBlock block;  // the views this process works on: all of them in a run of one process
  // The input model's tie points in the mesh's frame, on every process; empty when the input
  // has none.
  TiePoints ties;
  // The tie points as rows (m x 3) for the depth test, mesh frame, and in the refinement's
  // frame; both empty without tie points. Made by prepare_tie_rows.
  Eigen::MatrixXd tie_rows;
  Eigen::MatrixXd tie_rows_frame;

  int n_views() const { return static_cast<int>(views.size()); }
  // The positions as the viewer draws them: relative to the frame's origin, so that single
  // precision keeps a scene far from the origin sharp.
  Eigen::MatrixXd drawn_points() const {
    return frame.origin.isZero(0) ? V : Eigen::MatrixXd(V.rowwise() - frame.origin.transpose());
  }
  // The positions the pose refinement works on, and a pose to and from their frame.
  const Eigen::MatrixXd& refine_points() const { return frame.adapted ? V_frame : V; }
  Eigen::Matrix4d to_refine(const Eigen::Matrix4d& pose) const {
    return frame.adapted ? pose_in_frame(pose, frame) : pose;
  }
  Eigen::Matrix4d from_refine(const Eigen::Matrix4d& pose) const {
    return frame.adapted ? pose_from_frame(pose, frame) : pose;
  }
  const Eigen::MatrixXd& refine_tie_rows() const { return frame.adapted ? tie_rows_frame : tie_rows; }
  // The largest photograph's size, which every render target takes; 640 x 480 with no views.
  // The smallest photograph's width and height, which bound the pyramid levels.
  int min_width() const {
    int w = cameras.empty() ? 640 : cameras.front().width;
    for (const ViewCamera& c : cameras) w = std::min(w, c.width);
    return w;
  }
  int min_height() const {
    int h = cameras.empty() ? 480 : cameras.front().height;
    for (const ViewCamera& c : cameras) h = std::min(h, c.height);
    return h;
  }
  int max_width() const {
    int w = cameras.empty() ? 640 : 0;
    for (const ViewCamera& c : cameras) w = std::max(w, c.width);
    return w;
  }
  int max_height() const {
    int h = cameras.empty() ? 480 : 0;
    for (const ViewCamera& c : cameras) h = std::max(h, c.height);
    return h;
  }
};

// What the alternation estimates. Colours and gains are the same on every process after each
// phase; a process refines the poses of its own views, and process 0 receives all of them.
struct Estimate {
  Poses poses;        // per view cam_from_mesh (mesh to camera)
  Eigen::MatrixXd C;  // n x 3 vertex colours in 0..1, blue-green-red as the photographs hold
                      // them
  // Per view and channel (image channel order) the colour gains of an exposure run; empty
  // otherwise.
  Eigen::MatrixXd gains;
  // Per view, how its gains came out of the last fit; empty without exposure.
  std::vector<GainFit> gain_fits;
  // Per view, which vertices it sees; outside this process's block, nothing.
  std::vector<VertexFlags> visible;
  // Per view, which tie points the mesh does not hide from it (by column of the scene's tie
  // points); outside this process's block, or without tie points, nothing.
  std::vector<VertexFlags> tie_visible;
  // After the run, on every process: which vertices some view sees.
  VertexFlags seen;
};

// Fills scene.tie_rows and tie_rows_frame from scene.ties.
void prepare_tie_rows(Scene& scene);

}  // namespace velunor
