// libFuzzer target: the COLMAP text model reader. The input is cameras.txt, then "%%images\n",
// then images.txt, then optionally "%%points\n" and points3D.txt.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "colmap_model_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string cameras, images, points;
  bool has_points = false;
  velunor::fuzz::split_model(std::string(reinterpret_cast<const char*>(data), size), cameras,
                             images, points, has_points);
  std::istringstream camera_stream(cameras), image_stream(images), point_stream(points);
  velunor::ColmapModel model;
  std::string error;
  const bool ok = velunor::read_colmap_text(
      camera_stream, image_stream, has_points ? &point_stream : nullptr, "fuzz", model, error);
  velunor::fuzz::check_model(ok, model, error, "fuzz");
  if (ok && model.binary) std::abort();
  return 0;
}
