#pragma once
// Tie points of the run's own making, for inputs that bring none: SIFT features matched
// between views that see the same region of the mesh, checked against the start poses, chained
// into tracks. After every pose phase a bundle adjustment of the tracks, their points
// triangulated afresh under the current poses, corrects the views against each other, each
// view held by a prior to where the photographs put it: the mesh places the set.

#include <memory>
#include <vector>

#include "app/run_data.h"
#include "app/run_record.h"
#include "tracks/build_tracks.h"

namespace velunor {

class FeatureTracks {
 public:
  // Finds the tracks at the poses of `e`, after a visibility pass at them (e.visible of every
  // view); each track's point starts on the mesh, where the first of its features that lies
  // on it back-projects. Needs every view's image on this process.
  FeatureTracks(const Scene& scene, const Estimate& e);

  // Moves e.poses by a bundle adjustment of the tracks that hold under them (as for
  // triangulate), each pose held to where it is by a prior (pose_prior with a share of 0.1),
  // so that the tracks correct the views against each other and the photographs keep placing
  // the set.
  void adjust(const Scene& scene, Estimate& e);

  // The figures for the report: per view the observations found, and those of the tracks
  // that held in the last adjustment.
  FeatureTrackRecord record() const;

 private:
  // Triangulates every track under e.poses (refinement frame in `frame_poses`), sets held_
  // and, for those that hold, points_.
  void triangulate_held(const Scene& scene, const std::vector<Eigen::Matrix4d>& frame_poses);

  std::vector<std::vector<FeatureRef>> tracks_;
  std::vector<Eigen::Matrix2Xd> pixels_;  // per view, its features' pixels
  Eigen::Matrix3Xd points_;               // per track its last point, mesh frame
  std::vector<bool> held_;                // per track, whether its last triangulation held
  int pairs_ = 0;                         // view pairs matched
  double seconds_ = 0;                    // finding the tracks
};

}  // namespace velunor
