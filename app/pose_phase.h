#pragma once
// The pose phase of the alternation: one loop over this process's views for every mode, the
// refiners that plug into it, and the refinement lines in view order on standard output.

#include <memory>
#include <string>
#include <vector>

#include "app/color_phase.h"
#include "app/ordered_view_printer.h"
#include "app/progress.h"
#include "app/run_record.h"
#include "pose/tie_residual.h"

namespace velunor {

// Runs `refine(i)` for every view i of `block`, views shared among threads when the mesh is
// large enough to be worth it (views share no data).
template <class Refine>
void for_each_view(const ViewBlock& block, Eigen::Index n_vertices, const Refine& refine) {
#pragma omp parallel for schedule(dynamic, 1) if (n_vertices >= kParallelMinVertices)
  for (int i = block.first; i < block.end; ++i) refine(i);
}

// Each view's refinement lines ("pose i...", then the refinement's own), on standard output
// in view order: process 0 writes its own views (the first block) as soon as those before
// are done, and every other view once gather() brings it.
class PoseLines {
 public:
  PoseLines(int n_views, const ViewBlock& own, bool leader);

  // Where view `view`'s refinement writes its lines.
  std::string& log(int view);
  // View `view`'s lines are final. Safe from any thread.
  void view_done(int view);
  // Brings every view's pose, record and lines to process 0, which writes what is left.
  void gather(Cluster& cluster, Poses& poses, std::vector<ViewRecord>& views);

 private:
  ViewBlock own_;
  bool leader_;
  OrderedViewPrinter printer_;   // process 0's own block
  std::vector<std::string> logs_;  // every other view's
};

// How a mode refines the poses of this process's views in one outer iteration.
class PoseRefiner {
 public:
  virtual ~PoseRefiner() = default;
  // Prepares the start poses before the first iteration.
  virtual void prepare(const Scene&, Estimate&) const {}
  // Refines estimate.poses of in.scene.block, writing each view's lines to `lines` and what
  // its refinement did to summaries[i]; tells `progress` of every view done.
  virtual void refine(const PhaseInputs& in, Estimate& estimate, PoseLines& lines,
                      std::vector<RefineSummary>& summaries, Progress& progress) const = 0;
  // True when the colours that go out are estimated again at the refined poses; false when
  // they stay those the last refinement used.
  virtual bool recolor_at_end() const { return false; }
  // True when a view whose refined pose fits its photograph worse than its start pose gets
  // the start pose back at the end of the run.
  virtual bool keeps_no_worse() const { return false; }
  // False for the refiner that leaves every pose as given: the loop skips its phase.
  virtual bool moves_poses() const { return true; }
  // What the check of the coarse levels found; not made by a refinement without them.
  virtual CoarseLevelCheck coarse_level_check() const { return {}; }
};

// The vertices of `flags` (those of view i the refinement works on) whose index is a multiple
// of `stride`, in the refinement's frame (3 x k), and their target colours: the estimate's
// colours times view i's gains.
void gather_view(const Scene& scene, const Estimate& e, const VertexFlags& flags, int i,
                 long stride, Eigen::Matrix3Xd& points, Eigen::Matrix3Xd& colors);

// View i's observations of the tie points, the points in the refinement's frame: those whose
// point `shown` flags, or every one when `shown` is null; none without tie points.
ViewTies view_ties(const Scene& scene, int i, const VertexFlags* shown);

// Those the mesh does not hide from view i (e.tie_visible); none where it was not tested.
ViewTies view_ties(const Scene& scene, const Estimate& e, int i);

// Damped Gauss-Newton on the photometric residual, `iterations` per view, against the
// colours times the view's gains; tie points, where the view has them, anchor it with
// `tie_weight` (see tie_scale).
std::unique_ptr<PoseRefiner> classic_refiner(int iterations, double tie_weight);

// Leaves every pose as given.
std::unique_ptr<PoseRefiner> fixed_poses();

// Coarse to fine over `levels` pyramid levels, robust Levenberg-Marquardt on SE(3), at most
// `iterations` linearisations per level; each level's rounds re-estimate the colours with
// `colors` on that level's images. Tie points anchor the views as in the classic refiner.
std::unique_ptr<PoseRefiner> robust_refiner(int iterations, int levels, const ColorPhase& colors,
                                            double tie_weight);

}  // namespace velunor
