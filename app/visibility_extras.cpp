#include "app/visibility_extras.h"

#include "color/depth_edges.h"

namespace velunor {

void VisibilityExtras::trusted_vertices(const Scene& scene, const Estimate& e,
                                        std::vector<VertexFlags>& trusted) const {
  trusted.resize(e.visible.size());
  for (int i = scene.block.first; i < scene.block.end; ++i) trusted[i] = e.visible[i];
}

namespace {

// A depth step larger than this (in the units of a scene inside the default depth range) is
// an occlusion or silhouette edge.
constexpr double kDepthJump = 0.02;
// Vertices this close to such an edge (pixels of the full image) give that view no colour.
constexpr int kEdgeRadius = 4;

class DepthEdgeMarks final : public VisibilityExtras {
 public:
  DepthEdgeMarks(int n_views, double jump) : masks_(n_views) {
    hook_ = [this, jump](int view, const DepthCapture& capture) {
      masks_[view] = depth_edge_mask(capture.depth, capture.viewport[2], capture.viewport[3],
                                     capture.z_near, capture.z_far, jump, kEdgeRadius);
    };
  }

  const DepthHook* depth_hook() override {
    // A view whose render fails gets no call: it must not keep an older mask.
    for (cv::Mat& mask : masks_) mask.release();
    return &hook_;
  }

  void trusted_vertices(const Scene& scene, const Estimate& e,
                        std::vector<VertexFlags>& trusted) const override {
    VisibilityExtras::trusted_vertices(scene, e, trusted);
    for (int i = scene.block.first; i < scene.block.end; ++i)
      if (!masks_[i].empty()) clear_vertices_on_mask(scene.V, e.poses[i], scene.cameras[i].K, masks_[i],
                               trusted[i]);
  }

 private:
  std::vector<cv::Mat> masks_;
  DepthHook hook_;
};

}  // namespace

std::unique_ptr<VisibilityExtras> no_visibility_extras() {
  return std::make_unique<VisibilityExtras>();
}

std::unique_ptr<VisibilityExtras> depth_edge_marks(int n_views, const SceneFrame& frame) {
  return std::make_unique<DepthEdgeMarks>(n_views, frame.length(kDepthJump));
}

}  // namespace velunor
