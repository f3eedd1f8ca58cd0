// Micro-benchmarks of reading and writing: the mesh readers on a 250k-vertex blob (OBJ as the
// scene tool writes it, binary PLY as the program writes it), next to the stream-based
// reference reader when the tests are built; PNG encoding of a 640 x 480 overlay at
// OpenCV's default and at explicit compression levels; JPEG decoding of a 12-megapixel
// photograph.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "io/mesh_reader.h"
#include "io/ply_writer.h"
#include "tools/procedural_mesh.h"
#include "tools/scene_io.h"
#ifdef VELUNOR_REFERENCE_READER
#include "helpers/reference_mesh_reader.h"
#include "io/png_file.h"
#endif
#include "io/jpeg_file.h"

namespace {

using namespace velunor;

constexpr int kVertices = 250000;

// The blob written once per process as OBJ and binary PLY into a scratch folder.
struct MeshFiles {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("velunor-io-bench-" + std::to_string(getpid()));
  std::string obj = (folder / "blob.obj").string();
  std::string ply = (folder / "blob.ply").string();
  long vertices = 0;

  MeshFiles() {
    std::filesystem::create_directories(folder);
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    make_blob_mesh(kVertices, 1, 0.6, V, F);
    vertices = static_cast<long>(V.rows());
    std::string error;
    if (!write_obj(obj, V, F, error) ||
        !write_colored_ply(ply, V, F, Eigen::MatrixXd::Constant(V.rows(), 3, 0.5), error))
      std::fprintf(stderr, "io_bench: %s\n", error.c_str());
  }
  ~MeshFiles() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

const MeshFiles& mesh_files() {
  static const MeshFiles files;
  return files;
}

// Arg 0: the program's reader; arg 1: the reference reader.
void read_mesh(benchmark::State& state, const std::string& path) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  std::string error;
  for (auto _ : state) {
    bool ok = false;
#ifdef VELUNOR_REFERENCE_READER
    if (state.range(0) == 1)
      ok = test::read_triangle_mesh_reference(path, V, F, error);
    else
#endif
      ok = read_triangle_mesh(path, V, F, error);
    if (!ok) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(V.data());
  }
  state.SetItemsProcessed(state.iterations() * mesh_files().vertices);
}

void BM_ReadObj(benchmark::State& state) { read_mesh(state, mesh_files().obj); }
void BM_ReadBinaryPly(benchmark::State& state) { read_mesh(state, mesh_files().ply); }
#ifdef VELUNOR_REFERENCE_READER
BENCHMARK(BM_ReadObj)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBinaryPly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#else
BENCHMARK(BM_ReadObj)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBinaryPly)->Arg(0)->Unit(benchmark::kMillisecond);
#endif

// A photograph of the demo scene with a dense green wireframe, like an overlay image.
cv::Mat overlay_image() {
  cv::Mat image = cv::imread(std::string(VELUNOR_SOURCE_DIR) + "/data/color0.png");
  if (image.empty()) image = cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));
  for (int i = 0; i < 2000; ++i)
    cv::line(image, {(i * 37) % 640, (i * 91) % 480}, {(i * 53) % 640, (i * 17) % 480}, {0, 255, 0},
             1);
  return image;
}

// Arg -1: OpenCV's default (level 1, SUB filter, RLE); 0..9: IMWRITE_PNG_COMPRESSION.
void BM_EncodePng(benchmark::State& state) {
  const cv::Mat image = overlay_image();
  std::vector<int> params;
  if (state.range(0) >= 0) params = {cv::IMWRITE_PNG_COMPRESSION, static_cast<int>(state.range(0))};
  std::vector<uchar> bytes;
  for (auto _ : state) {
    cv::imencode(".png", image, bytes, params);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_EncodePng)->Arg(-1)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// The program's own writer (libpng, one filter, run-length deflate), to a file.
void BM_WritePng(benchmark::State& state) {
  const cv::Mat image = overlay_image();
  const std::string path = "/tmp/velunor_io_bench.png";
  std::string error;
  for (auto _ : state) {
    if (!velunor::write_png(path, image, error)) return state.SkipWithError(error.c_str());
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove(path);
}
BENCHMARK(BM_WritePng)->Unit(benchmark::kMillisecond);

// Reading a photograph as the program does, against OpenCV's decoder.
void BM_ReadPng(benchmark::State& state) {
  const cv::Mat image = overlay_image();
  const std::string path = "/tmp/velunor_io_bench_read.png";
  cv::imwrite(path, image);
  std::string error;
  for (auto _ : state) {
    cv::Mat decoded = state.range(0) ? velunor::read_png_bgr(path, error)
                                     : cv::imread(path, cv::IMREAD_COLOR);
    benchmark::DoNotOptimize(decoded.data);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadPng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A 4000 x 3000 camera-like JPEG (quality 92) decoded from memory by the program's reader
// (Arg 1) and by OpenCV's (Arg 0); items are pixels.
void BM_DecodeJpeg(benchmark::State& state) {
  cv::Mat image;
  cv::resize(overlay_image(), image, cv::Size(4000, 3000), 0, 0, cv::INTER_LINEAR);
  std::vector<uchar> bytes;
  cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 92});
  std::string error;
  for (auto _ : state) {
    cv::Mat decoded = state.range(0) ? velunor::decode_jpeg_bgr(bytes.data(), bytes.size(), error)
                                     : cv::imdecode(bytes, cv::IMREAD_COLOR);
    if (decoded.empty()) return state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(decoded.data);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(image.total()));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_DecodeJpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
