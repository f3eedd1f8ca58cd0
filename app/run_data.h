#pragma once
// What the alternation works on: the scene, read once, and the estimate it refines.

#include <Eigen/Core>
#include <vector>

#include "app/view_blocks.h"
#include "camera/intrinsics.h"
#include "camera/poses.h"
#include "camera/vertex_flags.h"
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
  Intrinsics K;             // pinhole intrinsics of every view, pixels
  int width = 640;          // the views' image size; 640 x 480 with no views
  int height = 480;
  ViewBlock block;  // the views this process works on: all of them in a run of one process

  int n_views() const { return static_cast<int>(views.size()); }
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
  // Per view, which vertices it sees; outside this process's block, nothing.
  std::vector<VertexFlags> visible;
};

}  // namespace velunor
