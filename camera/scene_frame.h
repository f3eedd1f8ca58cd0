#pragma once
// Lengths without units and positions without an origin: how a scene's size and place set the
// depth planes, the length tolerances and the point its coordinates are taken from.

#include <Eigen/Core>
#include <vector>

#include "camera/depth_range.h"
#include "camera/intrinsics.h"
#include "camera/poses.h"

namespace velunor {

// The camera-frame depths (Z) of the mesh vertices that one view images: in front of it and
// projecting into its photograph, leaving out those more than 10^4 times nearer or farther
// than the median. `count` (of those kept) 0 when there is none.
struct ViewDepths {
  double nearest = 0, farthest = 0, median = 0;
  long count = 0;
};

ViewDepths view_depths(const Eigen::MatrixXd& V, const Eigen::Matrix4d& cam_from_mesh,
                       const ViewCamera& camera);

// How a run takes a scene's lengths and positions. A scene whose views image it between the
// default planes (0.1 and 10) and that lies near the origin keeps everything as it is
// (scale 1, origin 0, not adapted). Any other is adapted: its lengths are taken in units of
// `scale`, a power of ten near its typical viewing distance, so that the same scene in metres
// or millimetres gets the same planes and tolerances but for that factor; each view's planes
// also cover what it images; and a scene far from the origin is drawn relative to `origin`,
// its bounding box's centre, so that single precision keeps its detail.
struct SceneFrame {
  double scale = 1.0;
  Eigen::Vector3d origin = Eigen::Vector3d::Zero();
  bool adapted = false;

  // A length given for a scene inside the default planes, in this scene's units.
  double length(double default_length) const { return default_length * scale; }
};

SceneFrame choose_scene_frame(const Eigen::MatrixXd& V, const std::vector<ViewDepths>& depths);

// The planes of one view's depth render: the default range for a scene kept as it is; for an
// adapted one the default range in its units, widened to what the view images (with a
// margin) but never to more than 10^4 between the planes, so depth precision is kept.
DepthRange view_depth_range(const SceneFrame& frame, const ViewDepths& depths);

// `cam_from_mesh` for positions taken relative to `origin`: X_cam = R (X - origin) + R origin + t.
Eigen::Matrix4d cam_from_recentred(const Eigen::Matrix4d& cam_from_mesh,
                                   const Eigen::Vector3d& origin);

// The pose refinement of an adapted scene works on positions (X - origin) / scale, where its
// steps, stopping rules and distances are those of a scene inside the default range; a
// mesh-to-camera pose maps to that frame and back, the image positions unchanged.
Eigen::MatrixXd points_in_frame(const Eigen::MatrixXd& V, const SceneFrame& frame);
Eigen::Matrix4d pose_in_frame(const Eigen::Matrix4d& cam_from_mesh, const SceneFrame& frame);
Eigen::Matrix4d pose_from_frame(const Eigen::Matrix4d& cam_from_local, const SceneFrame& frame);

}  // namespace velunor
