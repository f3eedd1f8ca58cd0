// libFuzzer target: the COLMAP binary model reader. The input is cameras.bin, then
// "%%images\n", then images.bin, then optionally "%%points\n" and points3D.bin.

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
  const bool ok = velunor::read_colmap_binary(
      camera_stream, image_stream, has_points ? &point_stream : nullptr, "fuzz", model, error);
  velunor::fuzz::check_model(ok, model, error, "fuzz");
  if (ok && !model.binary) std::abort();
  // Every record is at least 48 (camera), 73 (image) or 51 (point) bytes: no count beyond
  // the input.
  if (model.cameras.size() > cameras.size() / 48 || model.images.size() > images.size() / 73 ||
      model.points.size() > points.size() / 51)
    std::abort();
  return 0;
}
