// Micro-benchmarks of the innermost maths: sampling, the residual pass, the normal equations
// of a refinement step, colour estimation, undistortion of a 12-megapixel photograph.
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <random>

#include "camera/camera_model.h"
#include "image/sample_bilinear.h"
#include "color/robust_colors.h"
#include "color/vertex_color_sums.h"
#include "helpers/residual_reference.h"
#include "pose/residual.h"
#include "pose/residual_avx2.h"
#include "pose/robust_residual.h"
#include "pose/robust_residual_avx2.h"

namespace {

using namespace velunor;

constexpr int kVertices = 35000;
const double fx = 500, fy = 500, cx = 320, cy = 240;
const Intrinsics kIntrinsics = {fx, fy, cx, cy};

cv::Mat random_image(unsigned seed) {
  cv::Mat image(480, 640, CV_32FC3);
  cv::theRNG().state = seed;
  cv::randu(image, cv::Scalar::all(0.0), cv::Scalar::all(1.0));
  return image;
}

// Vertices that project well inside a 640 x 480 image under the identity pose.
Eigen::MatrixXd random_vertices(int n) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(20, 620), v(20, 460), z(0.8, 1.2);
  Eigen::MatrixXd V(n, 3);
  for (int i = 0; i < n; ++i) {
    const double Z = z(rng);
    V.row(i) << Z * (u(rng) - cx) / fx, Z * (v(rng) - cy) / fy, Z;
  }
  return V;
}

// A view with random float image and gradients.
GradientImage random_view() {
  GradientImage view;
  view.image = random_image(2);
  view.grad_x = random_image(3);
  view.grad_y = random_image(4);
  return view;
}

void BM_SampleBilinear(benchmark::State& state) {
  const cv::Mat image = random_image(1);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0, 638.9), v(0, 478.9);
  std::vector<std::pair<double, double>> positions(4096);
  for (auto& p : positions) p = {u(rng), v(rng)};
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = positions[i++ & 4095];
    benchmark::DoNotOptimize(sample_bilinear(image, p.first, p.second));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SampleBilinear);

// The stacked residual and Jacobian (the tests' reference form), to compare with the pass the
// refinement runs below.
void BM_ResidualAndJacobian(benchmark::State& state) {
  const Eigen::MatrixXd V = random_vertices(kVertices);
  const Eigen::MatrixXd C = Eigen::MatrixXd::Constant(kVertices, 3, 0.5);
  const VertexFlags visible(kVertices, true);
  const GradientImage view = random_view();
  Eigen::VectorXd r(3 * kVertices);
  MatrixX6d J_r(3 * kVertices, 6);
  for (auto _ : state) {
    benchmark::DoNotOptimize(test::compute_residual_and_jacobian(
        V, C, visible, view, Eigen::Matrix4d::Identity(), kIntrinsics, r, J_r));
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_ResidualAndJacobian)->Unit(benchmark::kMillisecond);

// Operation and byte counts of one vertex in the pose pass. Flops: pose transform 18,
// projection 6 (two divisions), footprint 8, nine bilinear channels 4 + 9 x 11 in single
// precision, residual and its length 9, Jacobian rows 47, upper triangle of J^T J 21 x 6, J^T r
// 6 x 6: about 353. Bytes: 48 streamed (point and colour), and per image two rows of two
// 12-byte pixels, at worst two 64-byte lines each: 3 x 2 x 64 = 384 scattered.
constexpr double kPoseFlops = 353;
constexpr double kPoseScatteredBytes = 384;

// One refinement iteration's pass: residual, Jacobian rows and J^T J, J^T r summed on the fly;
// four vertices at a time where the processor has AVX2 (argument 1), or one at a time (0).
void BM_AccumulateNormalEquations(benchmark::State& state) {
  const bool four = state.range(0) == 1;
  if (four && !avx2_available()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  const Eigen::MatrixXd V = random_vertices(kVertices);
  const Eigen::MatrixXd C = Eigen::MatrixXd::Constant(kVertices, 3, 0.5);
  Eigen::Matrix3Xd points, colors;
  gather_visible(V, C, VertexFlags(kVertices, true), points, colors);
  const GradientImage view = random_view();
  Matrix6d JtJ;
  Vector6d g;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        four ? accumulate_normal_equations_avx2(points, colors, view, Eigen::Matrix4d::Identity(),
                                                kIntrinsics, JtJ, g)
             : accumulate_normal_equations_one_by_one(
                   points, colors, view, Eigen::Matrix4d::Identity(), kIntrinsics, JtJ, g));
    benchmark::DoNotOptimize(JtJ.data());
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
  state.counters["ns_per_vertex"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kVertices,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  // The floor of one vertex from the counts above: arithmetic at two double operations a
  // cycle per lane (four lanes with AVX2, one at a time otherwise) at 3 GHz, and the scattered
  // pixel lines at 10 GB/s when every one misses the caches, as the random positions here
  // make them.
  state.counters["floor_flops_ns"] = kPoseFlops / (four ? 24.0 : 6.0);
  state.counters["floor_bytes_ns"] = kPoseScatteredBytes / 10.0;
}
BENCHMARK(BM_AccumulateNormalEquations)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The robust pass of a Levenberg-Marquardt iteration next to the classic one above: residual,
// kernel weight and cost, and w J^T J, w J^T r summed on the fly (argument 1: with the
// Jacobian, as a linearisation; 0: cost and lengths only, as a trial step); four points at a
// time where the processor has AVX2 (argument 2), or one at a time (0). The colours are the
// images' mean, so that Tukey's kernel at c = 0.5 keeps some points and drops others.
void BM_RobustTerms(benchmark::State& state) {
  const bool with_jacobian = state.range(0) == 1;
  const bool four = state.range(1) == 1;
  if (four && !avx2_available()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  const Eigen::MatrixXd V = random_vertices(kVertices);
  const Eigen::MatrixXd C = Eigen::MatrixXd::Constant(kVertices, 3, 0.5);
  Eigen::Matrix3Xd points, colors;
  gather_visible(V, C, VertexFlags(kVertices, true), points, colors);
  const GradientImage view = random_view();
  PyramidLevel level;
  static_cast<GradientImage&>(level) = view;
  level.K = kIntrinsics;
  const RobustKernel kernel{RobustLoss::tukey, 0.5};
  std::vector<double> lengths;
  for (auto _ : state) {
    const RobustTerms t =
        four ? robust_terms_avx2(points, colors, level, Rigid3d(), kernel, with_jacobian,
                                 with_jacobian ? nullptr : &lengths)
             : robust_terms_one_by_one(points, colors, level, Rigid3d(), kernel, with_jacobian,
                                       with_jacobian ? nullptr : &lengths);
    benchmark::DoNotOptimize(t.H.data());
    benchmark::DoNotOptimize(t.cost);
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
  state.counters["ns_per_vertex"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kVertices,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_RobustTerms)
    ->ArgNames({"jacobian", "four"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

// The run's plain mean colours: exact sums over the views, then the means.
void BM_EstimateVertexColors(benchmark::State& state) {
  const int n_views = 20;
  const Eigen::MatrixXd V = random_vertices(kVertices);
  Poses poses;
  std::vector<GradientImage> views(n_views);
  std::vector<VertexFlags> visible(n_views, VertexFlags(kVertices));
  std::mt19937 rng(9);
  for (int j = 0; j < n_views; ++j) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(0.002 * (j - n_views / 2), Eigen::Vector3d::UnitY()).toRotationMatrix();
    poses.push_back(pose);
    views[j].image = random_image(10 + j);
    for (int i = 0; i < kVertices; ++i) visible[j][i] = rng() % 2 == 0;
  }
  std::vector<PyramidLevel> levels(n_views);
  std::vector<ColorView> color_views(n_views);
  for (int j = 0; j < n_views; ++j) {
    levels[j].image = views[j].image;
    levels[j].K = kIntrinsics;
    color_views[j].level = &levels[j];
    color_views[j].pose = poses[j];
  }
  Eigen::MatrixXd C(kVertices, 3);
  std::vector<std::int64_t> sums;
  for (auto _ : state) {
    sums.assign(sums.size(), 0);
    add_vertex_color_samples(V, color_views, visible, 0, n_views, sums);
    colors_from_sums(sums, C);
    benchmark::DoNotOptimize(C.data());
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_EstimateVertexColors)->Unit(benchmark::kMillisecond);

// The robust mode's colours: per vertex the median, the MAD and a weighted mean of its
// samples, 12 views each seeing about half the vertices, as a run's finest level has them.
void BM_EstimateRobustColors(benchmark::State& state) {
  const int n_views = 12;
  const Eigen::MatrixXd V = random_vertices(kVertices);
  Eigen::Matrix3Xd N = Eigen::Matrix3Xd::Random(3, kVertices);
  N.colwise().normalize();
  std::vector<PyramidLevel> levels(n_views);
  std::vector<ColorView> views(n_views);
  std::vector<VertexFlags> visible(n_views, VertexFlags(kVertices));
  std::mt19937 rng(9);
  for (int j = 0; j < n_views; ++j) {
    levels[j].image = random_image(10 + j);
    levels[j].K = kIntrinsics;
    views[j].level = &levels[j];
    views[j].pose.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(0.002 * (j - n_views / 2), Eigen::Vector3d::UnitY()).toRotationMatrix();
    for (int i = 0; i < kVertices; ++i) visible[j][i] = rng() % 2 == 0;
  }
  Eigen::MatrixXd C(kVertices, 3);
  for (auto _ : state) {
    estimate_robust_colors(V, N, views, visible, visible, C);
    benchmark::DoNotOptimize(C.data());
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_EstimateRobustColors)->Unit(benchmark::kMillisecond);

// A 4000 x 3000 photograph of a full OpenCV lens: Arg(0) computes the maps for every
// photograph, Arg(1) resamples through maps computed once.
void BM_UndistortPhoto(benchmark::State& state) {
  const Camera camera = {1, CameraModel::full_opencv, 4000, 3000,
                         {3100, 3090, 2003, 1497, -0.2, 0.07, 0.001, -0.0005, -0.01, 0.02, 0.004, -0.001}};
  cv::Mat photo(3000, 4000, CV_8UC3);
  cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(256));
  const UndistortMaps maps = undistort_maps(camera);
  for (auto _ : state) {
    const cv::Mat undistorted =
        state.range(0) == 0 ? undistort_photo(photo, camera) : undistort_photo(photo, maps);
    benchmark::DoNotOptimize(undistorted.data);
  }
  state.SetItemsProcessed(state.iterations() * photo.total());
}
BENCHMARK(BM_UndistortPhoto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
