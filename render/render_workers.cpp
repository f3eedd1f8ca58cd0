/*
 * Builds renderers that each have a context of their own, handed over unbound so that any thread
 * can take one.
 */
#include "render/render_workers.h"

#include <cstdlib>

namespace velunor {

std::vector<RenderWorker> create_render_workers(int count, const Intrinsics& intrinsic_params,
                                                int width, int height, RenderContext& current,
                                                std::string& error) {
  std::vector<RenderWorker> workers;
  for (int i = 0; i < count; ++i) {
    RenderWorker worker;
    worker.context = create_headless_context(width, height, error);
    // Workers already made are kept, so the caller may get fewer than count.
    if (!worker.context) break;
    worker.renderer = create_depth_renderer(intrinsic_params, width, height, DepthRange());
    worker.context->release_current();
    if (!worker.renderer) {
      error = "the intrinsics make no camera";
      break;
    }
    workers.push_back(std::move(worker));
  }
  // Making a context makes it current; the caller's goes back.
  current.make_current();
  return workers;
}

void rasterise_on_drawing_threads(long triangles) {
  // The final 0 keeps an existing value. The limit is inclusive: 200000 triangles set the
  // variable, 199999 do not.
  if (triangles >= kRasteriseOnDrawingThreadsFrom) setenv("LP_NUM_THREADS", "0", 0);
}

}  // namespace velunor
