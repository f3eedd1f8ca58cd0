// Viewer frame cost on the headless context: one frame of a large mesh already on the GPU,
// and the whole preview (upload, draw, read-back).

#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <cstdio>
#include <memory>
#include <string>

#include "render/offscreen_target.h"
#include "render/render_context.h"
#include "view/gl_support.h"
#include "view/mesh_drawer.h"
#include "view/viewer.h"
#include "view/viewer_camera.h"

namespace {

struct Grid {
  Eigen::MatrixXd V, C;
  Eigen::MatrixXi F;
};

// n x n vertices on a wavy sheet, 2 (n - 1)^2 triangles.
Grid make_grid(int n) {
  Grid grid;
  grid.V.resize(n * n, 3);
  grid.C.resize(n * n, 3);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      grid.V.row(i * n + j) << j, i, 5 * std::sin(0.05 * i) * std::cos(0.03 * j);
      grid.C.row(i * n + j) << double(i) / n, double(j) / n, 0.5;
    }
  grid.F.resize(2 * (n - 1) * (n - 1), 3);
  int f = 0;
  for (int i = 0; i + 1 < n; ++i)
    for (int j = 0; j + 1 < n; ++j) {
      const int v = i * n + j;
      grid.F.row(f++) << v, v + 1, v + n + 1;
      grid.F.row(f++) << v, v + n + 1, v + n;
    }
  return grid;
}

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
  const Grid grid = make_grid(int(state.range(0)));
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
  const Grid grid = make_grid(int(state.range(0)));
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
