#pragma once
// What one view's pose refinement did, for the run's summary and report.

namespace velunor {

// Why a view's refinement ended.
enum class RefineStop {
  iteration_limit,  // iter_max_T iterations ran
  rejection_limit,  // too many steps abandoned on the damping limit
  error_change,     // the error no longer changed
  gradient,         // the gradient became small
  small_step,       // the step became small
  singular_step,    // the normal equations were singular or the step not finite
};

// Errors are the refinement's own view error (classic: sum of per-vertex residual lengths)
// at the incoming pose and at the pose it returns.
struct RefineSummary {
  double error_start = 0.0;
  double error_end = 0.0;
  int iterations = 0;      // iterations started
  int accepted_steps = 0;  // steps that changed the pose
  int visible = 0;         // vertices the refinement used
  int ties = 0;            // tie points that anchored it
  RefineStop stop = RefineStop::iteration_limit;
};

// A short lower-case name of the stop reason ("iteration limit", ...).
inline const char* refine_stop_name(RefineStop stop) {
  switch (stop) {
    case RefineStop::iteration_limit: return "iteration limit";
    case RefineStop::rejection_limit: return "damping limit";
    case RefineStop::error_change: return "error change";
    case RefineStop::gradient: return "small gradient";
    case RefineStop::small_step: return "small step";
    case RefineStop::singular_step: return "singular step";
  }
  return "unknown";
}

}  // namespace velunor
