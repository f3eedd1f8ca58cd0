#pragma once
// The end-of-run summary: per view how its last refinement went, the views that went wrong,
// and the vertices no view sees.

#include <string>
#include <vector>

#include "app/run_record.h"

namespace velunor {

// A view's last refinement ended with a mean residual this many times the median of all
// views': its pose is likely far off even if the refinement itself looked normal.
constexpr double kOutlierResidualRatio = 2.0;

// A rise of the residual within a refinement by less than this share is the wobble of an
// undamped Gauss-Newton step around its minimum (up to about 0.2 % on converged views), not a
// view going wrong; a view moved the wrong way rises by more in every iteration.
constexpr double kResidualRiseShare = 0.002;

struct ViewFlag {
  int view = 0;
  std::vector<std::string> reasons;  // short lower-case phrases
};

// The mean residual per visible vertex; 0 when the view sees none.
double mean_residual(double error, int visible);

// The views of `iteration` whose residual rose (by more than kResidualRiseShare), whose refinement stopped on the damping limit
// or a singular step, or whose final residual stands out (kOutlierResidualRatio times the
// median, three views or more), in view order.
std::vector<ViewFlag> flag_views(const IterationRecord& iteration);

// The summary for standard error: with `table`, a heading and one line per view of the last
// iteration; then a warning line per flagged view and the count of unseen vertices. Empty
// when no iteration ran and no vertex exists.
// What to check when a view sees no vertex.
inline constexpr const char* kNothingSeenCauses =
    "check that the mesh and the poses share one unit and frame, that the camera looks at the "
    "mesh, and the intrinsics";

// True when the run has views and a visibility phase ran, yet no view sees any vertex.
bool nothing_seen(const RunRecord& record);

std::string summary_text(const RunRecord& record, long long n_vertices, bool table);

}  // namespace velunor
