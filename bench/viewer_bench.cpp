// Viewer frame cost on the headless context: one frame of a large mesh already on the GPU,
// and the whole preview (upload, draw, read-back).

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "helpers/viewer_fixtures.h"
#include "render/offscreen_target.h"
#include "render/render_context.h"
#include "view/gl_support.h"
#include "view/mesh_drawer.h"
#include "view/viewer.h"
#include "view/viewer_camera.h"

namespace {

using velunor::test::colored_grid;
using velunor::test::ColoredMesh;

// The benchmarks' mesh: a wavy sheet of n x n vertices in one colour.
constexpr double kWave = 5.0;
const Eigen::RowVector3d kGridColor(0.8, 0.4, 0.5);

velunor::RenderContext* context() {
  static std::unique_ptr<velunor::RenderContext> instance = [] {
    std::string error;
    auto made = velunor::create_headless_context(64, 64, error);
    if (!made) std::fprintf(stderr, "headless context: %s\n", error.c_str());
    return made;
  }();
  return instance.get();
}

// One window-sized frame (1280 x 800) of a mesh of n x n vertices, wireframe off or on.
void BM_ViewerFrame(benchmark::State& state) {
  if (context() == nullptr) return state.SkipWithError("no headless context");
  const ColoredMesh grid = colored_grid(int(state.range(0)), kWave, kGridColor);
  std::string error;
  velunor::OffscreenTarget target;
  velunor::MeshDrawer drawer;
  if (!velunor::load_gl_functions(error) ||
      !velunor::create_offscreen_target(1280, 800, target, error) ||
      !drawer.upload(grid.V, grid.F, grid.C, error))
    return state.SkipWithError(error.c_str());
  glViewport(0, 0, 1280, 800);
  const velunor::ViewCamera camera = velunor::default_view_camera(grid.V);
  for (auto _ : state) {
    drawer.draw(velunor::view_matrix(camera), velunor::projection_matrix(camera, 1280, 800),
                state.range(1) != 0);
    glFinish();
  }
  drawer.release();
  velunor::destroy_offscreen_target(target);
  context()->make_current();
  state.counters["vertices"] = double(grid.V.rows());
}
BENCHMARK(BM_ViewerFrame)->Args({100, 0})->Args({1000, 0})->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

// The preview of a headless run at 800 x 600: upload, draw and read back.
void BM_RenderPreview(benchmark::State& state) {
  if (context() == nullptr) return state.SkipWithError("no headless context");
  const ColoredMesh grid = colored_grid(int(state.range(0)), kWave, kGridColor);
  cv::Mat image;
  std::string error;
  for (auto _ : state) {
    if (!velunor::render_preview(grid.V, grid.F, grid.C, 800, 600, image, error))
      return state.SkipWithError(error.c_str());
  }
}
BENCHMARK(BM_RenderPreview)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
