// One view's visibility on a headless context at 640 x 480: depth render, read-back and the
// per-vertex depth test, for procedural meshes of about 100k and 1M triangles.

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "helpers/render_fixtures.h"
#include "render/depth_renderer.h"
#include "render/render_context.h"

namespace {

using velunor::GLMatrix;

GLMatrix tilted_view() {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.block<3, 3>(0, 0) =
      Eigen::AngleAxisd(0.4, Eigen::Vector3d(0.2, 1, 0).normalized()).toRotationMatrix();
  pose.block<3, 1>(0, 3) << 0.6, 0.0, 0.3;
  return velunor::gl_view_from_cam_from_mesh(pose);
}

// A headless context, a 640 x 480 renderer and a bumpy grid of 2 * cells^2 triangles about
// 1 x 1 mesh units, 2 units in front of the camera. `ready` is false, with the reason in
// `error`, when no context can be made.
struct VisibilityScene {
  explicit VisibilityScene(int cells, double half = 0.55) {
    context = velunor::create_headless_context(640, 480, error);
    renderer =
        velunor::create_depth_renderer({500, 500, 320, 240}, 640, 480, velunor::DepthRange());
    velunor::test::bumpy_grid(cells, half, 2.0, V, F);
  }
  bool ready() const { return context != nullptr && renderer != nullptr; }
  std::string error;
  std::unique_ptr<velunor::RenderContext> context;
  std::unique_ptr<velunor::DepthRenderer> renderer;
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
};

// Arguments: grid cells (2 * cells^2 triangles) and the grid's half width in hundredths of a
// mesh unit. At 55 the grid lies within the view; at 275, as a room scan's view, the view
// sees about a quarter of it.
void BM_ViewVisibility(benchmark::State& state) {
  VisibilityScene scene(static_cast<int>(state.range(0)),
                        0.01 * static_cast<double>(state.range(1)));
  if (!scene.ready()) return state.SkipWithError(scene.error.c_str());
  const GLMatrix view = tilted_view();
  velunor::VertexFlags flags;
  long seen = 0;
  for (auto _ : state) {
    scene.renderer->render_view_visibility(scene.V, scene.F, view, flags);
    seen = std::count(flags.begin(), flags.end(), true);
    benchmark::DoNotOptimize(seen);
  }
  state.counters["triangles"] = static_cast<double>(scene.F.rows());
  state.counters["seen"] = static_cast<double>(seen);
}
BENCHMARK(BM_ViewVisibility)->Args({224, 55})->Args({708, 55})->Args({708, 275})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The per-vertex test alone, on the depth buffer and matrices of one render.
void BM_DepthTestOnly(benchmark::State& state) {
  VisibilityScene scene(static_cast<int>(state.range(0)));
  if (!scene.ready()) return state.SkipWithError(scene.error.c_str());
  velunor::VertexFlags flags;
  scene.renderer->render_view_visibility(scene.V, scene.F, tilted_view(), flags);
  for (auto _ : state) {
    scene.renderer->compute_visibility(scene.V, flags);
    benchmark::ClobberMemory();
  }
  state.counters["vertices"] = static_cast<double>(scene.V.rows());
}
BENCHMARK(BM_DepthTestOnly)->Arg(224)->Arg(708)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of one view apart, to see where its time goes: the draw (vertex copy, llvmpipe's
// vertex stage, raster and depth writes, up to glFinish) and the depth read-back.
void BM_RenderDepthOnly(benchmark::State& state) {
  VisibilityScene scene(static_cast<int>(state.range(0)));
  if (!scene.ready()) return state.SkipWithError(scene.error.c_str());
  scene.renderer->set_view(tilted_view());
  for (auto _ : state) scene.renderer->render_depth(scene.V, scene.F);
  state.counters["triangles"] = static_cast<double>(scene.F.rows());
}
BENCHMARK(BM_RenderDepthOnly)->Arg(224)->Arg(708)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadDepthOnly(benchmark::State& state) {
  VisibilityScene scene(224);
  if (!scene.ready()) return state.SkipWithError(scene.error.c_str());
  scene.renderer->set_view(tilted_view());
  scene.renderer->render_depth(scene.V, scene.F);
  for (auto _ : state) {
    scene.renderer->read_depth();
    benchmark::DoNotOptimize(scene.renderer->depth_buffer().data());
  }
}
BENCHMARK(BM_ReadDepthOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Views rendered on `state.range(1)` threads at once, each with its own headless context and
// renderer; time per view. llvmpipe's vertex stage runs on the thread that draws, so a second
// context puts a second core to work.
void BM_ViewsOnParallelContexts(benchmark::State& state) {
  const int cells = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  constexpr int kViewsPerThread = 4;
  std::vector<std::unique_ptr<VisibilityScene>> scenes(threads);
  std::string error;
  {
    // Contexts are made, and made current, on the threads that use them.
    std::vector<std::thread> makers;
    for (int t = 0; t < threads; ++t)
      makers.emplace_back([&, t] { scenes[t] = std::make_unique<VisibilityScene>(cells); });
    for (std::thread& m : makers) m.join();
  }
  for (const auto& scene : scenes)
    if (!scene->ready()) return state.SkipWithError(scene->error.c_str());
  const GLMatrix view = tilted_view();
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        VisibilityScene& scene = *scenes[t];
        scene.context->make_current();
        velunor::VertexFlags flags;
        for (int v = 0; v < kViewsPerThread; ++v)
          scene.renderer->render_view_visibility(scene.V, scene.F, view, flags);
        scene.context->release_current();
      });
    }
    for (std::thread& w : workers) w.join();
  }
  // items_per_second: views a second.
  state.SetItemsProcessed(state.iterations() * threads * kViewsPerThread);
}
BENCHMARK(BM_ViewsOnParallelContexts)->Args({224, 1})->Args({224, 2})->Args({708, 1})
    ->Args({708, 2})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
