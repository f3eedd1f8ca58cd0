#pragma once
// Signs that the cameras stand inside a mesh that is far too large for them: a mesh in other
// units than the poses (millimetres against metres) puts every camera inside the object, where
// it sees the surface from behind.

#include <Eigen/Core>
#include <string>
#include <vector>

#include "camera/vertex_flags.h"

namespace velunor {

// What one view sees of the mesh: the share of its visible vertices whose normal faces away
// from the camera, and their median depth (mesh units). Zeros when it sees none.
struct ViewFacing {
  double back_share = 0;
  double median_depth = 0;
  long visible = 0;
};

// V: n x 3 positions, N: 3 x n unit normals (outward for a consistently oriented mesh), both
// mesh frame; `cam_from_mesh` the view's pose.
ViewFacing view_facing(const Eigen::MatrixXd& V, const Eigen::Matrix3Xd& N,
                       const VertexFlags& visible, const Eigen::Matrix4d& cam_from_mesh);

// Empty when nothing points to cameras inside an oversized mesh; else a message with the
// figures and what to check. It speaks when every camera centre (3 x k, mesh frame) lies
// inside the mesh's bounding box, at least 9 in 10 of the views that see the mesh see it
// mostly (over 70 %) from behind, and their median depth is over 100 times the median
// distance between neighbouring cameras. A room scanned from inside sees its walls from the
// front, and an object seen from outside has its cameras outside its box.
std::string inside_mesh_problem(const std::vector<ViewFacing>& views,
                                const Eigen::Matrix3Xd& camera_centres,
                                const Eigen::Vector3d& box_min, const Eigen::Vector3d& box_max);

}  // namespace velunor
