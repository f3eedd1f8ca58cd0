// One view's visibility on a headless context at 640 x 480: depth render, read-back and the
// per-vertex depth test, for procedural meshes of about 100k and 1M triangles.

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "render/depth_renderer.h"
#include "render/render_context.h"

namespace {

using velunor::GLMatrix;

// A wavy height field of 2 * cells^2 triangles, about 1 x 1 mesh units, 2 units in front.
void wavy_grid(int cells, Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  const int side = cells + 1;
  V.resize(static_cast<Eigen::Index>(side) * side, 3);
  F.resize(static_cast<Eigen::Index>(cells) * cells * 2, 3);
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      const double x = -0.6 + 1.2 * i / cells;
      const double y = -0.5 + 1.0 * j / cells;
      V.row(static_cast<Eigen::Index>(j) * side + i) << x, y,
          2.0 + 0.1 * std::sin(11 * x) * std::cos(9 * y) + 0.03 * std::sin(40 * (x + y));
    }
  }
  Eigen::Index t = 0;
  for (int j = 0; j < cells; ++j) {
    for (int i = 0; i < cells; ++i) {
      const int a = j * side + i;
      F.row(t++) << a, a + 1, a + side + 1;
      F.row(t++) << a, a + side + 1, a + side;
    }
  }
}

GLMatrix tilted_view() {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.block<3, 3>(0, 0) =
      Eigen::AngleAxisd(0.4, Eigen::Vector3d(0.2, 1, 0).normalized()).toRotationMatrix();
  pose.block<3, 1>(0, 3) << 0.6, 0.0, 0.3;
  return velunor::gl_view_from_cam_from_mesh(pose);
}

void BM_ViewVisibility(benchmark::State& state) {
  std::string error;
  auto context = velunor::create_headless_context(640, 480, error);
  if (!context) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto renderer = velunor::create_depth_renderer({500, 500, 320, 240}, 640, 480, 0.1f, 10.0f);
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  wavy_grid(static_cast<int>(state.range(0)), V, F);
  const GLMatrix view = tilted_view();
  velunor::VertexFlags flags;
  long seen = 0;
  for (auto _ : state) {
    renderer->render_view_visibility(V, F, view, flags);
    seen = std::count(flags.begin(), flags.end(), true);
    benchmark::DoNotOptimize(seen);
  }
  state.counters["triangles"] = static_cast<double>(F.rows());
  state.counters["seen"] = static_cast<double>(seen);
}
BENCHMARK(BM_ViewVisibility)->Arg(224)->Arg(708)->Unit(benchmark::kMillisecond)->UseRealTime();

// The per-vertex test alone, on the depth buffer and matrices of one render.
void BM_DepthTestOnly(benchmark::State& state) {
  std::string error;
  auto context = velunor::create_headless_context(640, 480, error);
  if (!context) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto renderer = velunor::create_depth_renderer({500, 500, 320, 240}, 640, 480, 0.1f, 10.0f);
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  wavy_grid(static_cast<int>(state.range(0)), V, F);
  velunor::VertexFlags flags;
  renderer->render_view_visibility(V, F, tilted_view(), flags);
  for (auto _ : state) {
    renderer->compute_visibility(V, flags);
    benchmark::ClobberMemory();
  }
  state.counters["vertices"] = static_cast<double>(V.rows());
}
BENCHMARK(BM_DepthTestOnly)->Arg(224)->Arg(708)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of one view apart, to see where its time goes: the draw (vertex copy, llvmpipe's
// vertex stage, raster and depth writes, up to glFinish) and the depth read-back.
void BM_RenderDepthOnly(benchmark::State& state) {
  std::string error;
  auto context = velunor::create_headless_context(640, 480, error);
  if (!context) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto renderer = velunor::create_depth_renderer({500, 500, 320, 240}, 640, 480, 0.1f, 10.0f);
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  wavy_grid(static_cast<int>(state.range(0)), V, F);
  renderer->set_view(tilted_view());
  for (auto _ : state) renderer->render_depth(V, F);
  state.counters["triangles"] = static_cast<double>(F.rows());
}
BENCHMARK(BM_RenderDepthOnly)->Arg(224)->Arg(708)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadDepthOnly(benchmark::State& state) {
  std::string error;
  auto context = velunor::create_headless_context(640, 480, error);
  if (!context) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto renderer = velunor::create_depth_renderer({500, 500, 320, 240}, 640, 480, 0.1f, 10.0f);
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  wavy_grid(224, V, F);
  renderer->set_view(tilted_view());
  renderer->render_depth(V, F);
  for (auto _ : state) {
    renderer->read_depth();
    benchmark::DoNotOptimize(renderer->depth_buffer().data());
  }
}
BENCHMARK(BM_ReadDepthOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
