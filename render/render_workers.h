#pragma once
// Further headless contexts, so that depth renders run on several threads at once.

#include <memory>
#include <string>
#include <vector>

#include "camera/intrinsics.h"
#include "render/depth_renderer.h"
#include "render/render_context.h"

namespace velunor {

// A headless context with a depth renderer of its own. Not current on any thread between
// uses: a thread makes it current, draws, and releases it.
struct RenderWorker {
  std::unique_ptr<RenderContext> context;
  std::unique_ptr<DepthRenderer> renderer;
};

// Up to `count` workers for width x height renders with the given intrinsics and the default
// DepthRange, as the run's own renderer. `current` is current again on the calling thread
// afterwards. Fewer workers, and the reason in `error`, when the driver gives no more contexts.
std::vector<RenderWorker> create_render_workers(int count, const Intrinsics& intrinsic_params,
                                                int width, int height, RenderContext& current,
                                                std::string& error);

// To call before a run's first headless context when views will be drawn on a context per
// thread: for a mesh of `triangles` from kRasteriseOnDrawingThreadsFrom up, Mesa's software
// driver then rasterises on the drawing thread instead of queueing to raster threads of its
// own, whose binned triangles held about 100 MB more at 500k triangles for no gain in time.
// Smaller meshes keep the raster threads, about 10% faster there. A setting of the user's
// (LP_NUM_THREADS) stays.
inline constexpr long kRasteriseOnDrawingThreadsFrom = 200000;
void rasterise_on_drawing_threads(long triangles);

}  // namespace velunor
