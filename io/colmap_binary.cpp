// COLMAP's binary model, all little-endian. cameras.bin: uint64 count; per camera uint32 id,
// int32 model id, uint64 width, uint64 height, the model's parameters as doubles. images.bin:
// uint64 count; per image uint32 id, qw qx qy qz and tx ty tz as doubles, uint32 camera id,
// the name ending in NUL, uint64 count of 2D points, then per point x, y as doubles and a
// uint64 point id (2^64 - 1: none). points3D.bin: uint64 count; per point uint64 id, x y z as
// doubles, r g b as uint8, the error as a double, uint64 track length, then per element
// uint32 image id and uint32 2D point index.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <istream>
#include <optional>
#include <vector>

#include "io/colmap_builder.h"
#include "io/colmap_reader.h"

namespace velunor {
namespace {

constexpr std::uint64_t kCameraBytes = 4 + 4 + 8 + 8;  // before the parameters
constexpr std::uint64_t kPointBytes = 8 + 8 + 8;
// A 3D point without track elements: id, position, colour, error, track length.
constexpr std::uint64_t kSmallestPoint3DBytes = 8 + 3 * 8 + 3 + 8 + 8;
constexpr std::uint64_t kTrackElementBytes = 4 + 4;
constexpr std::uint64_t kNoPoint3D = ~std::uint64_t{0};
constexpr std::uint64_t kLargestId = 0x7fffffffffffffff;
// An image without name characters or points: id, pose, camera id, NUL, point count.
constexpr std::uint64_t kSmallestImageBytes = 4 + 7 * 8 + 4 + 1 + 8;

// Reads a file's little-endian fields, knowing how many bytes are left so that no count
// taken from the file can ask for more.
class Fields {
 public:
  Fields(std::istream& in, std::string file) : in_(in), file_(std::move(file)) {
    const std::istream::pos_type start = in_.tellg();
    in_.seekg(0, std::ios::end);
    const std::istream::pos_type end = in_.tellg();
    in_.seekg(start);
    if (start == std::istream::pos_type(-1) || end == std::istream::pos_type(-1) || !in_)
      unreadable_ = true;
    else
      left_ = static_cast<std::uint64_t>(end - start);
  }

  bool unreadable() const { return unreadable_; }
  std::uint64_t left() const { return left_; }
  const std::string& file() const { return file_; }

  bool u8(std::uint8_t& value) { return integer(value); }
  bool u32(std::uint32_t& value) { return integer(value); }
  bool u64(std::uint64_t& value) { return integer(value); }
  bool i32(std::int32_t& value) {
    std::uint32_t bits = 0;
    if (!integer(bits)) return false;
    std::memcpy(&value, &bits, sizeof value);
    return true;
  }
  bool f64(double& value) {
    std::uint64_t bits = 0;
    if (!integer(bits)) return false;
    std::memcpy(&value, &bits, sizeof value);
    return true;
  }
  // Characters up to a NUL, which is consumed; false when the file ends first.
  bool name(std::string& value) {
    value.clear();
    for (char c; left_ > 0;) {
      if (!in_.get(c)) return false;
      --left_;
      if (c == '\0') return true;
      value.push_back(c);
    }
    return false;
  }

 private:
  template <typename T>
  bool integer(T& value) {
    unsigned char raw[sizeof(T)];
    if (left_ < sizeof(T) || !in_.read(reinterpret_cast<char*>(raw), sizeof(T))) return false;
    left_ -= sizeof(T);
    value = 0;
    for (std::size_t k = sizeof(T); k-- > 0;) value = static_cast<T>(value << 8 | raw[k]);
    return true;
  }

  std::istream& in_;
  std::string file_;
  std::uint64_t left_ = 0;
  bool unreadable_ = false;
};

std::string truncated(const Fields& f, const std::string& what) {
  return f.file() + ": truncated: the file ends inside " + what;
}

// A count of records that each take at least `smallest` bytes, checked against the bytes
// left, so that a damaged count is reported, not allocated.
std::string count_problem(const Fields& f, std::uint64_t count, std::uint64_t smallest,
                          const char* records) {
  if (count > f.left() / smallest)
    return f.file() + ": truncated or damaged: declares " + std::to_string(count) + " " +
           records + ", but only " + std::to_string(f.left()) + " bytes follow";
  return "";
}

// The count that opens a file of records (`record` + "s"), each at least `smallest` bytes;
// "" when it is read and within the bytes left, else the problem.
std::string read_count(Fields& f, const std::string& record, std::uint64_t smallest,
                       std::uint64_t& count) {
  if (!f.u64(count)) return truncated(f, "the " + record + " count");
  return count_problem(f, count, smallest, (record + "s").c_str());
}

// "" when the records ended the file, else the problem.
std::string leftover_problem(const Fields& f, const char* record) {
  if (f.left() == 0) return "";
  return f.file() + ": damaged: " + std::to_string(f.left()) + " bytes after the last " + record;
}

std::string read_cameras(Fields& f, ColmapModelBuilder& builder) {
  std::uint64_t count = 0;
  std::string problem = read_count(f, "camera", kCameraBytes + 3 * 8, count);
  if (!problem.empty()) return problem;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string record = "camera " + std::to_string(i + 1) + " of " + std::to_string(count);
    std::uint32_t id = 0;
    std::int32_t model_id = 0;
    std::uint64_t width = 0, height = 0;
    if (!f.u32(id) || !f.i32(model_id) || !f.u64(width) || !f.u64(height))
      return truncated(f, record);
    const std::string what = "camera " + std::to_string(id) + ": ";
    if (!usable_id(id)) return f.file() + ": " + what + "the id is out of range";
    Camera camera;
    camera.id = static_cast<int>(id);
    std::string name;
    if (!camera_model_from_id(model_id, camera.model, name))
      return f.file() + ": " + what + "model id " + std::to_string(model_id) +
             (name.empty() ? " is not one COLMAP has (damaged file?)"
                           : " (" + name + ") is not one this program reads (" +
                                 readable_models() + ")");
    if (width > 0x7fffffff || height > 0x7fffffff)
      return f.file() + ": " + what + "size " + std::to_string(width) + "x" +
             std::to_string(height) + " is beyond any image (damaged file?)";
    camera.width = static_cast<int>(width);
    camera.height = static_cast<int>(height);
    camera.params.resize(static_cast<std::size_t>(camera_model_param_count(camera.model)));
    for (double& p : camera.params)
      if (!f.f64(p)) return truncated(f, record);
    problem = builder.add_camera(camera);
    if (!problem.empty()) return f.file() + ": " + problem;
  }
  return leftover_problem(f, "camera");
}

std::string read_images(Fields& f, ColmapModelBuilder& builder) {
  std::uint64_t count = 0;
  std::string problem = read_count(f, "image", kSmallestImageBytes, count);
  if (!problem.empty()) return problem;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string record = "image " + std::to_string(i + 1) + " of " + std::to_string(count);
    std::uint32_t id = 0, camera_id = 0;
    double v[7];
    if (!f.u32(id)) return truncated(f, record);
    for (double& x : v)
      if (!f.f64(x)) return truncated(f, record);
    std::string name;
    std::uint64_t points = 0;
    if (!f.u32(camera_id) || !f.name(name) || !f.u64(points)) return truncated(f, record);
    if (points > f.left() / kPointBytes)
      return f.file() + ": truncated or damaged: image " + std::to_string(id) + " declares " +
             std::to_string(points) + " 2D points, but only " + std::to_string(f.left()) +
             " bytes follow";
    problem = builder.add_image(id, Eigen::Vector4d(v[0], v[1], v[2], v[3]),
                                Eigen::Vector3d(v[4], v[5], v[6]), camera_id, name);
    if (!problem.empty()) return f.file() + ": " + problem;
    std::vector<ColmapPoint2D> points2D(points);  // bounded by the bytes left, checked above
    for (ColmapPoint2D& p : points2D) {
      std::uint64_t point_id = 0;
      if (!f.f64(p.xy(0)) || !f.f64(p.xy(1)) || !f.u64(point_id)) return truncated(f, record);
      if (point_id != kNoPoint3D && point_id > kLargestId)
        return f.file() + ": image " + std::to_string(id) + ": 2D point " +
               std::to_string(&p - points2D.data()) + " names point id " +
               std::to_string(point_id) + ", beyond any (damaged file?)";
      p.point3D_id = point_id == kNoPoint3D ? -1 : static_cast<long long>(point_id);
    }
    problem = builder.add_points2D(std::move(points2D));
    if (!problem.empty()) return f.file() + ": " + problem;
  }
  return leftover_problem(f, "image");
}

std::string read_points(Fields& f, ColmapModelBuilder& builder) {
  std::uint64_t count = 0;
  std::string problem = read_count(f, "point", kSmallestPoint3DBytes, count);
  if (!problem.empty()) return problem;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string record = "point " + std::to_string(i + 1) + " of " + std::to_string(count);
    std::uint64_t id = 0, length = 0;
    ColmapPoint3D point;
    if (!f.u64(id) || !f.f64(point.xyz(0)) || !f.f64(point.xyz(1)) || !f.f64(point.xyz(2)))
      return truncated(f, record);
    for (int k = 0; k < 3; ++k) {
      std::uint8_t channel = 0;
      if (!f.u8(channel)) return truncated(f, record);
      point.rgb(k) = channel;
    }
    if (!f.f64(point.error) || !f.u64(length)) return truncated(f, record);
    const std::string what = "point " + std::to_string(id) + ": ";
    if (id > kLargestId) return f.file() + ": " + what + "the id is out of range";
    if (length > f.left() / kTrackElementBytes)
      return f.file() + ": truncated or damaged: " + what + "declares a track of " +
             std::to_string(length) + " images, but only " + std::to_string(f.left()) +
             " bytes follow";
    point.id = static_cast<long long>(id);
    point.track.resize(length);
    for (ColmapTrackElement& e : point.track) {
      std::uint32_t image = 0, index = 0;
      if (!f.u32(image) || !f.u32(index)) return truncated(f, record);
      if (!usable_id(image) || !usable_id(index))
        return f.file() + ": " + what + "the track names image " + std::to_string(image) +
               ", 2D point " + std::to_string(index) + ", beyond any (damaged file?)";
      e = {static_cast<int>(image), static_cast<int>(index)};
    }
    problem = builder.add_point(std::move(point));
    if (!problem.empty()) return f.file() + ": " + problem;
  }
  return leftover_problem(f, "point");
}

}  // namespace

bool read_colmap_binary(std::istream& cameras, std::istream& images, std::istream* points,
                        const std::string& dir, ColmapModel& model, std::string& error) {
  const std::filesystem::path folder(dir);
  ColmapModelBuilder builder;
  Fields camera_fields(cameras, (folder / "cameras.bin").string());
  Fields image_fields(images, (folder / "images.bin").string());
  std::optional<Fields> point_fields;
  if (points != nullptr) point_fields.emplace(*points, (folder / "points3D.bin").string());
  for (const Fields* f : {&camera_fields, &image_fields, point_fields ? &*point_fields : nullptr}) {
    if (f != nullptr && f->unreadable()) {
      error = f->file() + ": cannot be read (no size)";
      return false;
    }
  }
  error = read_cameras(camera_fields, builder);
  if (error.empty()) error = read_images(image_fields, builder);
  if (error.empty() && point_fields) error = read_points(*point_fields, builder);
  if (!error.empty()) return false;
  model = builder.finish(true);
  return true;
}

}  // namespace velunor
