#pragma once
// What a run did, kept for its end-of-run summary and report.json.

#include <optional>
#include <string>
#include <vector>

#include "geometry/mesh_placement.h"
#include "geometry/similarity.h"
#include "pose/refine_summary.h"

namespace velunor {

// Per-phase wall times of one outer iteration, in seconds.
struct PhaseTimes {
  double visibility = 0;
  double colors = 0;
  double poses = 0;
};

// One view's refinement in one outer iteration.
struct ViewRecord {
  RefineSummary refine;
  double rotation_change_deg = 0;  // how far the refinement turned the camera
  double centre_change = 0;        // how far it moved the camera centre, mesh units
};

struct IterationRecord {
  PhaseTimes times;
  std::vector<ViewRecord> views;  // in view order
};

// Something the end of a run says about one view.
struct ViewNotice {
  int view = 0;
  std::string text;
};

// A view whose refined pose fitted its photograph worse than its start pose, which it keeps:
// the photometric cost per vertex of both.
// With measure "tie points" the figures are the median reprojection errors of the view's tie
// points in pixels, and the refined pose reprojected them worse; with measure "move", the
// median move of the views and this view's move, in pixels at the mesh.
struct KeptStartPose {
  int view = 0;
  double start_cost = 0;
  double refined_cost = 0;
  bool worse = true;  // the refined pose cost more; else it cost less, but not clearly
  std::string measure = "photometric";
  std::string image;  // the view's photograph
};

// One view's tie points: how many it observes, how many anchored its last refinement (those
// the mesh does not hide), and their median reprojection error in pixels at its start pose and
// at the pose it ends with (-1 when fewer than a handful lie in front of the camera).
struct TiePointRecord {
  int observed = 0;
  int used = 0;
  double start_px = -1;
  double end_px = -1;
};

// The feature tracks of a run that made its own tie points (--feature-tracks): per view the
// observations found at the start poses and those of the tracks that held in the last
// bundle adjustment.
struct FeatureTrackRecord {
  bool made = false;
  int pairs = 0;        // view pairs whose features were matched
  int tracks = 0;       // tracks found
  int held = 0;         // tracks whose last triangulation held
  double seconds = 0;   // finding them
  std::vector<int> found, used;
};

// The robust mode's check of its coarse levels in the first outer iteration: the mean
// residual length at the finest level before and after them, and whether their poses were
// kept (else the start poses were, refined at the finest level alone).
struct CoarseLevelCheck {
  bool made = false;
  double residual_before = 0;
  double residual_after = 0;
  bool kept = true;
};

// The texture step's figures, for the report; `made` false when it did not run.
struct TextureRecord {
  bool made = false;
  int page_side = 0, pages = 0, charts = 0, charts_greedy = 0, unseen_faces = 0;
  double energy = 0, energy_greedy = 0;  // of the labelling, and of the greedy choice
  double seam_jump_before = 0, seam_jump_after = 0;  // mean colour jump across chart seams
  double seconds = 0;
};

// The check of the mesh against the model's tie points, and the alignment before it.
struct MeshPlacementRecord {
  bool checked = false;  // the input had tie points
  PlacementCheck check;  // after the alignment, when one was made
  bool aligned = false;  // --align-mesh
  PlacementCheck before;         // the check before the alignment
  Similarity3d mesh_from_model;  // the alignment: the model's frame onto the mesh's
};

struct RunRecord {
  std::vector<IterationRecord> iterations;
  bool poses_as_given = false;  // --refine none: no pose was refined
  long long unseen_vertices = 0;  // vertices no view sees in the last visibility phase
  long long filled_vertices = 0;  // of those, coloured from their neighbours (--fill-unseen)
  // Per view, the vertices it sees in the last visibility phase; empty when none ran.
  std::vector<long long> seen_per_view;
  std::vector<KeptStartPose> kept_start_poses;
  // Views that moved far more than the others but keep their refined pose (the classic
  // refinement of a run without tie points), measure "move".
  std::vector<KeptStartPose> far_moves;
  // Per view, with tie points that anchor the poses; empty otherwise.
  std::vector<TiePointRecord> tie_points;
  double tie_point_weight = 0;  // the weight they anchored with
  FeatureTrackRecord feature_tracks;
  CoarseLevelCheck coarse_levels;
  // Views whose exposure gains could not be fitted and stay 1, and why.
  std::vector<ViewNotice> gain_fallbacks;
  std::vector<std::string> files_written;
  double seconds_inputs = 0;  // reading configuration, poses, images, mesh
  double seconds_outputs = 0;
  // The GL renderer of the render context the run made; none when it made none.
  std::optional<std::string> gl_renderer;
  TextureRecord texture;
  MeshPlacementRecord placement;
};

}  // namespace velunor
