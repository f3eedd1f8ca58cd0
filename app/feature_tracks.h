#pragma once
// Tie points of the run's own making, for inputs that bring none: SIFT features matched
// between views that see the same part of the mesh, checked against the start poses, chained
// into tracks whose 3D points are triangulated again under the current poses before every
// pose phase. They hold the views to each other; the mesh alone places the set.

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

  // Triangulates every track under e.poses and puts those that hold (in front of every camera
  // that observes them, with enough parallax and a reprojection error within bounds) into
  // scene.ties, with e.tie_visible their observations.
  void triangulate(Scene& scene, Estimate& e);

  // The figures for the report: per view the observations found and, from the last
  // refinement's summaries in `record`, those that anchored it.
  FeatureTrackRecord record(const RunRecord& record) const;

 private:
  std::vector<std::vector<FeatureRef>> tracks_;
  std::vector<Eigen::Matrix2Xd> pixels_;  // per view, its features' pixels
  Eigen::Matrix3Xd points_;               // per track its last point, mesh frame
  std::vector<bool> held_;                // per track, whether its last triangulation held
  int pairs_ = 0;                         // view pairs matched
  double seconds_ = 0;                    // finding the tracks
};

}  // namespace velunor
