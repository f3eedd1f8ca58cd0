#pragma once
// What a mode adds to the visibility phase: which of the vertices a view sees give it
// colour samples.

#include <memory>
#include <vector>

#include "app/run_data.h"
#include "app/visibility_pass.h"

namespace velunor {

class VisibilityExtras {
 public:
  virtual ~VisibilityExtras() = default;
  // Called with each view's depth render, if the mode needs it; nullptr when not.
  virtual const DepthHook* depth_hook() { return nullptr; }
  // Per view of scene.block, the vertices whose colour samples the view gives: by default
  // every vertex it sees.
  virtual void trusted_vertices(const Scene& scene, const Estimate& estimate,
                                std::vector<VertexFlags>& trusted) const;
};

// The visibility as it is.
std::unique_ptr<VisibilityExtras> no_visibility_extras();

// Vertices near a depth edge of the view (an occlusion or silhouette, a step of more than 2
// cm in the depth render) give that view no colour: their samples mix surface and background.
std::unique_ptr<VisibilityExtras> depth_edge_marks(int n_views, const SceneFrame& frame);

}  // namespace velunor
