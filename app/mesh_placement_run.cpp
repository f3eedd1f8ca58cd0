/*
 * Measures how the tie points lie against the mesh surface and decides whether the run may go on.
 * With --align-mesh a similarity is fitted first and carried into the tie points and poses, so the
 * final verdict judges the moved points. Only a misplaced verdict returns false; a borderline one
 * warns and continues. The leader flag selects who writes messages and changes neither the
 * computation nor the result.
 */
#include "app/mesh_placement_run.h"

#include "app/log.h"
#include "geometry/align_to_surface.h"
#include "geometry/mesh_placement.h"

namespace velunor {
namespace {

constexpr const char* kWhatToCheck =
    "check that the mesh is in the model's units and frame (a mesh in millimetres for a model "
    "in metres, or a mesh from another reconstruction), or run with --align-mesh to fit the "
    "model onto the mesh";

void say_alignment(const Similarity3d& S, const PlacementCheck& before) {
  const Eigen::Matrix3d& R = S.rotation;
  log_note(format("--align-mesh: the model's points moved onto the mesh by scale %.9g, rotation "
                  "%.4f degrees [%.9f %.9f %.9f; %.9f %.9f %.9f; %.9f %.9f %.9f], translation "
                  "(%.9g, %.9g, %.9g); before it, %s",
                  S.scale, S.rotation_degrees(), R(0, 0), R(0, 1), R(0, 2), R(1, 0), R(1, 1),
                  R(1, 2), R(2, 0), R(2, 1), R(2, 2), S.translation(0), S.translation(1),
                  S.translation(2), placement_figures(before).c_str()));
}

}  // namespace

bool place_mesh(const CommandLine& line, bool leader, RunState& s) {
  Scene& scene = s.scene;
  MeshPlacementRecord& record = s.record.placement;
  // This return comes before record.checked is set, so a run without tie points does not report a
  // check.
  if (scene.ties.empty()) {
    if (line.gave("--align-mesh") && leader)
      log_warning("--align-mesh is ignored: it needs the model's points, and the input has none");
    return true;
  }
  const SurfaceDistance surface(scene.V, scene.F);
  const double size = mesh_size(scene.V);
  record.checked = true;
  if (line.align_mesh) {
    const PlacementCheck before = check_mesh_placement(surface, size, scene.ties.points);
    // Middle of the mesh's bounding box, not the mean of its vertices, so densely meshed areas do
    // not pull it: x from -1 to 3 gives 1.
    const Eigen::Vector3d centre =
        0.5 * (scene.V.colwise().maxCoeff() + scene.V.colwise().minCoeff()).transpose();
    const SurfaceAlignment fit = align_to_surface(surface, centre, size, scene.ties.points);
    const Similarity3d& S = fit.mesh_from_points;
    record.aligned = true;
    record.before = before;
    record.mesh_from_model = S;
    // Points and poses must move by the same S; moving one alone would break the agreement between
    // the cameras and what they saw.
    scene.ties.points = S.apply(scene.ties.points);
    for (Eigen::Matrix4d& pose : s.estimate.poses) pose = pose_after(pose, S);
    // The start poses follow, since the old ones are in the frame from before the fit.
    s.start_poses = s.estimate.poses;
    if (leader) say_alignment(S, before);
  }
  // Runs with or without a fit; after one, record.before keeps the earlier figures for comparison.
  record.check = check_mesh_placement(surface, size, scene.ties.points);
  const PlacementCheck& c = record.check;
  if (c.verdict == Placement::misplaced) {
    if (leader)
      log_error(std::string("the model's points do not lie on the mesh") +
                (line.align_mesh ? ", even after --align-mesh: " : ": ") + placement_figures(c) +
                "; " + (line.align_mesh ? "check that the mesh shows what the model shows" : kWhatToCheck));
    return false;
  }
  if (c.verdict == Placement::borderline && leader)
    log_warning("few of the model's points lie on the mesh (" + placement_figures(c) +
                "); a partial mesh explains some; otherwise " + kWhatToCheck);
  else if (leader)
    log_detail("the model's points lie on the mesh: " + placement_figures(c));
  return true;
}

}  // namespace velunor
