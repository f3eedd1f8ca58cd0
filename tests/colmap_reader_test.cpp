// COLMAP's sparse models read as text and binary: what they hold, what damages them, and
// the files COLMAP itself writes.
#include "io/colmap_reader.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <tuple>

#include "camera/rigid3.h"
#include "helpers/io_fixtures.h"
#include "helpers/pose_fixtures.h"
#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "io/colmap_model.h"

namespace velunor {
namespace {

using test::append_le;

// An image as a file holds it: quaternion (w, x, y, z) not necessarily of unit length.
struct FileImage {
  std::uint32_t id;
  Eigen::Vector4d q;
  Eigen::Vector3d t;
  std::uint32_t camera_id;
  std::string name;
  // The id shares a vector of doubles with the coordinates, so it is exact only up to 2^53; the
  // writers below cast it back to an integer.
  std::vector<Eigen::Vector3d> points;  // x, y, point id (-1: none)
};

// One camera for each of six models, taking 3, 4, 4, 5, 8 and 12 parameters. The ids are out of
// order so that a reader that sorted the cameras would fail expect_model, and id 6 is left free
// for the lookup that must find nothing.
std::vector<Camera> sample_cameras() {
  return {
      {3, CameraModel::simple_pinhole, 640, 480, {500, 320, 240}},
      {1, CameraModel::pinhole, 4000, 3000, {3100.5, 3099.25, 2001.75, 1499.5}},
      {7, CameraModel::simple_radial, 640, 480, {510, 319, 241, -0.05}},
      {2, CameraModel::radial, 1920, 1080, {1500, 960, 540, 0.01, -0.002}},
      {4, CameraModel::opencv, 800, 600, {700, 701, 400.5, 299.5, 0.1, -0.02, 0.001, -0.0005}},
      {5,
       CameraModel::full_opencv,
       800,
       600,
       {700, 702, 401, 298, -0.2, 0.05, 0.001, 0.002, -0.01, 0.02, 0.003, -0.004}},
  };
}

// The ids 12, 2, 5 are out of order because the reader is expected to sort images. The camera ids
// 7, 3 and 5 all exist in sample_cameras; changing either list alone can break that link and make
// every read fail.
std::vector<FileImage> sample_images() {
  return {
      {12, {0.5, 0.5, 0.5, 0.5}, {0.1, -0.2, 3}, 7, "sub/b.jpg", {{10.5, 20.25, -1}, {3, 4, 7}}},
      {2, {2, 0, 0, 0}, {0, 0, 0}, 3, "a.png", {}},  // normalized on reading
      {5, {std::cos(0.3), 0, std::sin(0.3), 0}, {1e-3, 2e5, -7}, 5, "c.png", {{1, 2, 3}}},
  };
}

// A 3D point as a file holds it.
struct FilePoint {
  std::uint64_t id;
  Eigen::Vector3d xyz;
  Eigen::Vector3i rgb;
  // Written with full precision in both formats, so it is compared exactly.
  double error;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> track;  // image id, 2D point index
};

// The points sample_images' 2D points observe, out of id order, and one seen by no image.
std::vector<FilePoint> sample_points() {
  // Tracks and 2D points agree in both directions: point 7 names image 12, index 1, which is {3,
  // 4, 7}, and point 3 names image 5, index 0, which is {1, 2, 3}. The reader checks that the
  // image and the index exist, so edits here must follow sample_images.
  return {
      {7, {0.5, -1.25, 3e3}, {255, 0, 17}, 0.75, {{12, 1}}},
      {3, {-2, 1e-3, 4}, {1, 2, 3}, 0.125, {{5, 0}}},
      {100, {1, 1, 1}, {0, 0, 0}, 0, {}},
  };
}

// Seventeen significant digits bring any finite double back unchanged from text; the stream's
// default of six would break the exact comparisons in expect_model and expect_points.
std::string number(double value) {
  std::ostringstream out;
  out.precision(17);
  out << value;
  return out.str();
}

// The cameras keep the order they are given in, and the header is three comment lines the reader
// must skip.
std::string cameras_txt(const std::vector<Camera>& cameras) {
  std::string text = "# Camera list with one line of data per camera:\n#   CAMERA_ID, MODEL, "
                     "WIDTH, HEIGHT, PARAMS[]\n# Number of cameras: " +
                     std::to_string(cameras.size()) + "\n";
  for (const Camera& c : cameras) {
    text += std::to_string(c.id) + " " + camera_model_name(c.model) + " " +
            std::to_string(c.width) + " " + std::to_string(c.height);
    for (double p : c.params) text += " " + number(p);
    text += "\n";
  }
  return text;
}

// Each image takes exactly two lines. The second is written even when there are no 2D points,
// since the reader would otherwise take the next image's line for points.
std::string images_txt(const std::vector<FileImage>& images) {
  std::string text = "# Image list with two lines of data per image:\n";
  for (const FileImage& im : images) {
    text += std::to_string(im.id);
    for (int k = 0; k < 4; ++k) text += " " + number(im.q(k));
    for (int k = 0; k < 3; ++k) text += " " + number(im.t(k));
    text += " " + std::to_string(im.camera_id) + " " + im.name + "\n";
    // Triples are joined by single spaces with none in front, so an image without points gives an
    // empty line. The cast prints the id as a whole number such as -1, where to_string of a double
    // would give -1.000000.
    for (size_t k = 0; k < im.points.size(); ++k)
      text += (k ? " " : "") + number(im.points[k](0)) + " " + number(im.points[k](1)) + " " +
              std::to_string(static_cast<long long>(im.points[k](2)));
    text += "\n";
  }
  return text;
}

// Layout: an 8-byte count, then per camera a 4-byte id, a 4-byte model id, 8-byte width and
// height, and the parameters as doubles. No parameter count is stored; it follows from the model.
// One simple_pinhole camera gives 8 + 24 + 3 * 8 = 56 bytes. The damage tests patch bytes at these
// offsets, so a change here must be carried over to them.
std::string cameras_bin(const std::vector<Camera>& cameras) {
  std::string bytes;
  append_le<std::uint64_t>(bytes, cameras.size());
  for (const Camera& c : cameras) {
    append_le<std::uint32_t>(bytes, static_cast<std::uint32_t>(c.id));
    append_le<std::int32_t>(bytes, camera_model_id(c.model));
    append_le<std::uint64_t>(bytes, static_cast<std::uint64_t>(c.width));
    append_le<std::uint64_t>(bytes, static_cast<std::uint64_t>(c.height));
    for (double p : c.params) append_le<double>(bytes, p);
  }
  return bytes;
}

// Per image: 4 bytes of id, 32 of quaternion, 24 of translation, 4 of camera id, the name, an
// 8-byte point count and 24 bytes per point.
std::string images_bin(const std::vector<FileImage>& images) {
  std::string bytes;
  append_le<std::uint64_t>(bytes, images.size());
  for (const FileImage& im : images) {
    append_le<std::uint32_t>(bytes, im.id);
    for (int k = 0; k < 4; ++k) append_le<double>(bytes, im.q(k));
    for (int k = 0; k < 3; ++k) append_le<double>(bytes, im.t(k));
    append_le<std::uint32_t>(bytes, im.camera_id);
    bytes += im.name;
    // The name has no stored length; the zero byte is what ends it.
    bytes.push_back('\0');
    append_le<std::uint64_t>(bytes, im.points.size());
    for (const Eigen::Vector3d& p : im.points) {
      append_le<double>(bytes, p(0));
      append_le<double>(bytes, p(1));
      // The cast goes through a signed integer because converting a negative double straight to an
      // unsigned type is undefined. An id of -1 becomes 2^64 - 1, all bits set, and must be read
      // back as -1.
      append_le<std::uint64_t>(bytes, static_cast<std::uint64_t>(static_cast<std::int64_t>(p(2))));
    }
  }
  return bytes;
}

// One line per point, with the track as pairs at its end; a point with an empty track ends after
// its error.
std::string points3D_txt(const std::vector<FilePoint>& points) {
  std::string text = "# 3D point list with one line of data per point:\n";
  for (const FilePoint& p : points) {
    text += std::to_string(p.id);
    for (int k = 0; k < 3; ++k) text += " " + number(p.xyz(k));
    for (int k = 0; k < 3; ++k) text += " " + std::to_string(p.rgb(k));
    text += " " + number(p.error);
    for (const auto& [image, index] : p.track)
      text += " " + std::to_string(image) + " " + std::to_string(index);
    text += "\n";
  }
  return text;
}

// Per point: 8 bytes of id, 24 of position, 3 of colour, 8 of error, 8 of track length and 8 per
// track entry. One point with one observation makes a file of 8 + 51 + 8 = 67 bytes.
std::string points3D_bin(const std::vector<FilePoint>& points) {
  std::string bytes;
  append_le<std::uint64_t>(bytes, points.size());
  for (const FilePoint& p : points) {
    append_le<std::uint64_t>(bytes, p.id);
    for (int k = 0; k < 3; ++k) append_le<double>(bytes, p.xyz(k));
    // A colour channel takes a single byte, so the fixture's values have to stay within 0 to 255.
    for (int k = 0; k < 3; ++k) append_le<std::uint8_t>(bytes, static_cast<std::uint8_t>(p.rgb(k)));
    append_le<double>(bytes, p.error);
    append_le<std::uint64_t>(bytes, p.track.size());
    for (const auto& [image, index] : p.track) {
      append_le<std::uint32_t>(bytes, image);
      append_le<std::uint32_t>(bytes, index);
    }
  }
  return bytes;
}

// Reads the files' contents; `points` null: no points3D file.
bool read_text(const std::string& cameras, const std::string& images, ColmapModel& model,
               std::string& error, const std::string* points = nullptr) {
  // The stream p exists either way, but its address is passed on only when there is a points file.
  // That keeps an absent file apart from an empty one, which in binary is an error. "m" stands in
  // as the folder name that messages start with.
  std::istringstream c(cameras), i(images), p(points != nullptr ? *points : "");
  return read_colmap_text(c, i, points != nullptr ? &p : nullptr, "m", model, error);
}

bool read_binary(const std::string& cameras, const std::string& images, ColmapModel& model,
                 std::string& error, const std::string* points = nullptr) {
  // The strings carry their own length, so zero bytes in the binary contents reach the stream
  // intact.
  std::istringstream c(cameras), i(images), p(points != nullptr ? *points : "");
  return read_colmap_binary(c, i, points != nullptr ? &p : nullptr, "m", model, error);
}

// The model holds `cameras` in their order and `images` sorted by id, rotations from the
// normalized quaternions.
void expect_model(const ColmapModel& model, const std::vector<Camera>& cameras,
                  std::vector<FileImage> images) {
  // A fatal assertion here leaves this helper only, and the calling test goes on. The sizes are
  // checked first because the loops below index both sides.
  ASSERT_EQ(model.cameras.size(), cameras.size());
  for (size_t i = 0; i < cameras.size(); ++i) {
    const Camera& a = model.cameras[i];
    const Camera& b = cameras[i];
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.model, b.model) << a.id;
    EXPECT_EQ(a.width, b.width) << a.id;
    EXPECT_EQ(a.height, b.height) << a.id;
    EXPECT_EQ(a.params, b.params) << a.id;
    // Compares addresses: the lookup by id must return the element inside model.cameras, not an
    // equal camera elsewhere.
    EXPECT_EQ(model.camera(b.id), &a);
  }
  // `images` was taken by value, so the sort leaves the caller's list in file order for the next
  // call.
  std::sort(images.begin(), images.end(),
            [](const FileImage& a, const FileImage& b) { return a.id < b.id; });
  ASSERT_EQ(model.images.size(), images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const ColmapImage& a = model.images[i];
    const FileImage& b = images[i];
    EXPECT_EQ(a.id, static_cast<int>(b.id));
    EXPECT_EQ(a.camera_id, static_cast<int>(b.camera_id));
    EXPECT_EQ(a.name, b.name);
    const Eigen::Vector4d q = b.q.normalized();
    // The constructor of Quaterniond takes w first, the same order as the file, so the components
    // are passed straight through.
    const Eigen::Matrix3d R = Eigen::Quaterniond(q(0), q(1), q(2), q(3)).toRotationMatrix();
    // Normalizing may round differently here and in the reader, hence a tolerance; the translation
    // is not computed with and has to match exactly.
    EXPECT_LT(test::max_abs_diff(a.cam_from_world.topLeftCorner<3, 3>(), R), 1e-15) << a.id;
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // argument.
    EXPECT_EQ((a.cam_from_world.topRightCorner<3, 1>()), b.t) << a.id;
    EXPECT_EQ(a.cam_from_world.row(3), Eigen::RowVector4d(0, 0, 0, 1)) << a.id;
    ASSERT_EQ(a.points2D.size(), b.points.size()) << a.id;
    for (size_t k = 0; k < b.points.size(); ++k) {
      EXPECT_EQ(a.points2D[k].xy, b.points[k].head<2>()) << a.id << " " << k;
      EXPECT_EQ(a.points2D[k].point3D_id, static_cast<long long>(b.points[k](2)))
          << a.id << " " << k;
    }
  }
}

// The model holds `points` sorted by id, with their tracks in file order.
void expect_points(const ColmapModel& model, std::vector<FilePoint> points) {
  // Sorted on a copy: ids 7, 3, 100 are expected as 3, 7, 100.
  std::sort(points.begin(), points.end(),
            [](const FilePoint& a, const FilePoint& b) { return a.id < b.id; });
  ASSERT_EQ(model.points.size(), points.size());
  for (size_t k = 0; k < points.size(); ++k) {
    const ColmapPoint3D& a = model.points[k];
    const FilePoint& b = points[k];
    EXPECT_EQ(a.id, static_cast<long long>(b.id));
    EXPECT_EQ(a.xyz, b.xyz) << a.id;
    EXPECT_EQ(a.rgb, b.rgb) << a.id;
    EXPECT_EQ(a.error, b.error) << a.id;
    ASSERT_EQ(a.track.size(), b.track.size()) << a.id;
    // Entries are compared by position, so a reader that reordered a track would fail.
    for (size_t e = 0; e < b.track.size(); ++e) {
      EXPECT_EQ(a.track[e].image_id, static_cast<int>(b.track[e].first)) << a.id;
      EXPECT_EQ(a.track[e].point2D_idx, static_cast<int>(b.track[e].second)) << a.id;
    }
  }
}

// Both writers are fed the same fixtures and both results are held against those fixtures, which
// makes the two formats agree with each other as well.
TEST(ColmapReader, TextAndBinaryHoldTheSameModel) {
  const std::vector<Camera> cameras = sample_cameras();
  const std::vector<FileImage> images = sample_images();
  ColmapModel text, binary;
  std::string error;
  ASSERT_TRUE(read_text(cameras_txt(cameras), images_txt(images), text, error)) << error;
  EXPECT_FALSE(text.binary);
  expect_model(text, cameras, images);
  ASSERT_TRUE(read_binary(cameras_bin(cameras), images_bin(images), binary, error)) << error;
  EXPECT_TRUE(binary.binary);
  expect_model(binary, cameras, images);
  // No sample camera has id 6; an unknown id gives null rather than a neighbouring camera.
  EXPECT_EQ(text.camera(6), nullptr);

  // Rotations worked by hand: (2, 0, 0, 0) is no rotation once normalized; (1, 1, 1, 1) / 2
  // turns a third of the way about (1, 1, 1), taking x to y.
  EXPECT_EQ(text.images[0].id, 2);
  // Image 2 comes first once sorted, and its translation is zero, so the whole 4x4 matrix is the
  // identity.
  EXPECT_LT(test::max_abs_diff(text.images[0].cam_from_world, Eigen::Matrix4d::Identity()), 1e-15);
  EXPECT_EQ(text.images[2].id, 12);
  const Eigen::Matrix3d turn = text.images[2].cam_from_world.topLeftCorner<3, 3>();
  EXPECT_LT(test::max_abs_diff(turn * Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 1, 0)), 1e-15);
}

// Extends the comparison to points3D. The images are checked again with points present, because
// tracks refer to them and reading them must not alter the 2D points.
TEST(ColmapReader, TextAndBinaryHoldTheSamePoints) {
  const std::vector<Camera> cameras = sample_cameras();
  const std::vector<FileImage> images = sample_images();
  const std::vector<FilePoint> points = sample_points();
  // Kept in named strings because the readers take a pointer to them.
  const std::string text_points = points3D_txt(points), binary_points = points3D_bin(points);
  ColmapModel text, binary;
  std::string error;
  ASSERT_TRUE(read_text(cameras_txt(cameras), images_txt(images), text, error, &text_points))
      << error;
  expect_model(text, cameras, images);
  expect_points(text, points);
  ASSERT_TRUE(read_binary(cameras_bin(cameras), images_bin(images), binary, error, &binary_points))
      << error;
  expect_model(binary, cameras, images);
  expect_points(binary, points);
  // A points file without points, or none at all, gives a model without points.
  const std::string no_points = points3D_txt({}), no_binary_points = points3D_bin({});
  // The cast gives both list entries the same pointer type, which the braced list needs. `text`
  // still holds three points from the read above, so finding none also shows that a successful
  // read replaces the old contents.
  for (const std::string* file : {&no_points, static_cast<const std::string*>(nullptr)}) {
    ASSERT_TRUE(read_text(cameras_txt(cameras), images_txt(images), text, error, file)) << error;
    EXPECT_TRUE(text.points.empty());
  }
  for (const std::string* file : {&no_binary_points, static_cast<const std::string*>(nullptr)}) {
    ASSERT_TRUE(read_binary(cameras_bin(cameras), images_bin(images), binary, error, file))
        << error;
    EXPECT_TRUE(binary.points.empty());
    expect_model(binary, cameras, images);  // 2D points kept without 3D points
  }
}

// Broken points files are read beside valid cameras and images, so the message can only come from
// the points. Problems common to both formats come first, then those of text, then those of
// binary.
TEST(ColmapReader, PointProblemsNameFileLineAndPoint) {
  const std::vector<Camera> cameras = sample_cameras();
  const std::vector<FileImage> images = sample_images();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const FilePoint good = sample_points()[0];  // point 7, seen by image 12's 2D point 1
  FilePoint far_image = good, far_index = good, nan_point = good, far_id = good;
  // The first entry is valid and only the second names an image that does not exist, so the whole
  // track has to be checked, not just its start.
  far_image.track = {{12, 1}, {13, 0}};
  // Image 5 has a single 2D point, index 0, which makes index 1 the first one out of range.
  far_index.track = {{5, 1}};
  nan_point.xyz(1) = nan;
  // 2^63 = 9223372036854775808 is one more than a signed 64-bit integer can hold.
  far_id.id = std::uint64_t{1} << 63;

  // Both formats: the point a problem concerns is named.
  const struct {
    std::vector<FilePoint> points;
    const char* expected;
  } both[] = {
      {{good, good}, "point 7: the id is repeated"},
      {{far_image}, "point 7: the track names image 13, which is not among the images"},
      {{far_index}, "point 7: the track names 2D point 1 of image 5, which has 1"},
  };
  for (const auto& c : both) {
    const std::string text = points3D_txt(c.points), binary = points3D_bin(c.points);
    ColmapModel model;
    std::string error;
    EXPECT_FALSE(read_text(cameras_txt(cameras), images_txt(images), model, error, &text));
    // rfind with position 0 can match at the start only, so this tests a prefix. Text messages
    // carry a line number, the binary ones below do not.
    EXPECT_EQ(error.rfind("m/points3D.txt: line ", 0), 0u) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;
    EXPECT_FALSE(read_binary(cameras_bin(cameras), images_bin(images), model, error, &binary));
    EXPECT_EQ(error.rfind("m/points3D.bin: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;
  }

  const std::string line = "7 0.5 -1.25 3000 255 0 17 0.75 12 1\n";
  const struct {
    std::string points;
    const char* expected;
  } text_cases[] = {
      {"# c\n" + line + "8 1 2 3 4 5 6\n",
       "m/points3D.txt: line 3: expected POINT3D_ID X Y Z R G B ERROR"},
      {"x 1 2 3 4 5 6 0\n", "line 1: point id 'x' is not a whole number"},
      {"-2 1 2 3 4 5 6 0\n", "point id '-2'"},
      {"7 1 nan 3 4 5 6 0\n", "line 1: point 7: coordinate 'nan' is not a number"},
      {"7 1 2 3 256 5 6 0\n", "point 7: colour '256' is not a whole number from 0 to 255"},
      {"7 1 2 3 4 5 6 e\n", "point 7: error 'e' is not a number"},
      {"7 1 2 3 4 5 6 0 12\n", "point 7: track: 1 numbers, not IMAGE_ID POINT2D_IDX pairs"},
      {"7 1 2 3 4 5 6 0 12 -1\n",
       "point 7: track: '12' '-1' is not an image id and a 2D point index"},
  };
  for (const auto& c : text_cases) {
    ColmapModel model;
    std::string error;
    EXPECT_FALSE(read_text(cameras_txt(cameras), images_txt(images), model, error, &c.points));
    EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;
  }

  // Binary: the count, a track length, a position and an id beyond any; every cut.
  const std::string points = points3D_bin({good});
  std::string huge_count = points, long_track = points;
  // Little-endian, so byte 7 is worth 2^56, and the count of 1 becomes 72057594037927937. The
  // reader has to reject it against the bytes left, not try to allocate for it.
  huge_count[7] = 1;                       // the count's high byte
  // The sum 8 + 8 + 24 + 3 + 8 = 51 skips the count, id, position, colour and error; byte 6 of the
  // length is worth 2^48, so 1 becomes 281474976710657.
  long_track[8 + 8 + 24 + 3 + 8 + 6] = 1;  // the track length's next-to-high byte
  const struct {
    std::string points;
    const char* expected;
  } binary_cases[] = {
      {huge_count, "m/points3D.bin: truncated or damaged: declares 72057594037927937 points"},
      {long_track, "truncated or damaged: point 7: declares a track of 281474976710657 images"},
      {points3D_bin({nan_point}), "m/points3D.bin: point 7: the position is not finite"},
      {points3D_bin({far_id}), "point 9223372036854775808: the id is out of range"},
      {points + "z", "m/points3D.bin: damaged: 1 bytes after the last point"},
  };
  for (const auto& c : binary_cases) {
    ColmapModel model;
    std::string error;
    EXPECT_FALSE(read_binary(cameras_bin(cameras), images_bin(images), model, error, &c.points));
    EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;
  }
  // Tries all 67 proper prefixes, from the empty file up to one byte short. Length 0 is a file
  // that is present but lacks its count, so it must fail, unlike a null pointer.
  for (size_t length = 0; length < points.size(); ++length) {
    ColmapModel model;
    std::string error;
    const std::string cut = points.substr(0, length);
    EXPECT_FALSE(read_binary(cameras_bin(cameras), images_bin(images), model, error, &cut));
    EXPECT_EQ(error.rfind("m/points3D.bin: truncated", 0), 0u) << length << ": " << error;
  }
}

TEST(ColmapReader, TextLayoutsOtherToolsWrite) {
  // Windows line ends, tabs, blank lines and indented comments among the cameras; an image at
  // the end of the file without its line of 2D points; exponents and signs.
  const std::string cameras =
      "\r\n  # comment\r\n1\tPINHOLE 640 480 5e2 +500.0 320 240\r\n\r\n"
      "2 SIMPLE_RADIAL 10 10 1E1 5 5 -0.0\r\n";
  // The blank line after x.png is that image's empty line of 2D points, not a blank to skip. The
  // second image has a name ending in a carriage return and one 2D point without a 3D point.
  const std::string images =
      "# c\n1 1 0 0 0 0 0 0 1 x.png\n\n2 1 0 0 0 0 0 0 2 y.png\r\n1.5 -2 -1\r\n"
      "3 0 0 0 1 0 0 0 1 z.png";
  ColmapModel model;
  std::string error;
  ASSERT_TRUE(read_text(cameras, images, model, error)) << error;
  ASSERT_EQ(model.cameras.size(), 2u);
  // 5e2 and +500.0 both have to give 500; the plus sign is accepted although nothing requires a
  // writer to put it there.
  EXPECT_EQ(model.cameras[0].params, (std::vector<double>{500, 500, 320, 240}));
  ASSERT_EQ(model.images.size(), 3u);
  EXPECT_EQ(model.images[1].name, "y.png");  // no carriage return kept
  EXPECT_EQ(model.images[2].name, "z.png");
  // An empty model is a model.
  ASSERT_TRUE(read_text("", "", model, error)) << error;
  // The model held two cameras before, so the empty read must have replaced them.
  EXPECT_TRUE(model.cameras.empty());
}

TEST(ColmapReader, TextProblemsNameFileLineAndWhat) {
  const std::string cam = "# cameras\n1 PINHOLE 640 480 500 500 320 240\n";
  const std::string img = "1 1 0 0 0 0 0 0 1 a.png\n\n";
  // In each case one of the two files is a valid one, `cam` or `img`, so the expected message can
  // only come from the other. Limits are probed just past the edge: 4294967296 is 2^32, the first
  // value too large for 32 bits, and 1e999 is beyond the range of a double.
  const struct {
    std::string cameras, images;
    const char* expected;  // a part of the message
  } cases[] = {
      {"1 PINHOLE 640\n", img, "m/cameras.txt: line 1: expected CAMERA_ID MODEL WIDTH HEIGHT"},
      {cam + "2 FISHEYE 640 480 1 2 3\n", img,
       "cameras.txt: line 3: camera 2: model 'FISHEYE' is not one this program reads"},
      {cam + "2 OPENCV_FISHEYE 640 480 1 2 3 4 0 0 0 0\n", img, "model 'OPENCV_FISHEYE'"},
      {cam + "2 pinhole 640 480 1 1 2 3\n", img, "model 'pinhole'"},
      {"x PINHOLE 640 480 500 500 320 240\n", img, "line 1: camera id 'x'"},
      {"-1 PINHOLE 640 480 500 500 320 240\n", img, "camera id '-1'"},
      {"4294967296 PINHOLE 640 480 500 500 320 240\n", img, "camera id '4294967296'"},
      {"1 PINHOLE 640.5 480 500 500 320 240\n", img, "size '640.5' x '480'"},
      {"1 PINHOLE 640 480 500 500 320 240x\n", img, "parameter 4 '240x' is not a number"},
      {"1 PINHOLE 640 480 500 500 320 nan\n", img, "parameter 4 'nan' is not a number"},
      {"1 PINHOLE 640 480 500 500 320 1e999\n", img, "'1e999' is not a number"},
      {"1 PINHOLE 640 480 500 500 320\n", img, "line 1: camera 1: PINHOLE takes 4 parameters, not 3"},
      {"1 SIMPLE_RADIAL 640 480 -5 320 240 0\n", img, "camera 1: parameter f = -5 is not positive"},
      {"1 PINHOLE 0 480 500 500 320 240\n", img, "camera 1: size 0x480 is not positive"},
      {cam + "1 PINHOLE 64 48 50 50 32 24\n", img, "cameras.txt: line 3: camera 1: the id is repeated"},
      {cam, "1 1 0 0 0 0 0 0 1\n\n", "m/images.txt: line 1: expected IMAGE_ID QW QX QY QZ TX TY TZ CAMERA_ID NAME"},
      {cam, "# images\n1 1 0 0 0 0 0 0 9 a.png\n\n",
       "images.txt: line 2: image 1 (a.png): camera 9 is not among the cameras"},
      {cam, img + "1 1 0 0 0 0 0 0 1 b.png\n\n", "line 3: image 1 (b.png): the id is repeated"},
      {cam, "1 0 0 0 0 0 0 0 1 a.png\n\n", "image 1 (a.png): the rotation quaternion is zero"},
      {cam, "1 1 0 0 0 0 0 inf 1 a.png\n\n", "image 1 (a.png): 'inf' is not a number"},
      {cam, "1 1 0 0 0 0 0 0 1 a b.png\n\n", "image 1 (a): text after the name: 'b.png'"},
      {cam, "-3 1 0 0 0 0 0 0 1 a.png\n\n", "line 1: image id '-3'"},
      {cam, "1 1 0 0 0 0 0 0 1.0 a.png\n\n", "camera id '1.0'"},
      {cam, "1 1 0 0 0 0 0 0 1 a.png\n1 2 3 4\n", "line 2: image 1 (a.png): 2D points: 4 numbers"},
      {cam, "1 1 0 0 0 0 0 0 1 a.png\n1 2 x\n", "2D points: 'x' is not a point id"},
      {cam, "1 1 0 0 0 0 0 0 1 a.png\n1 y 3\n", "2D points: 'y' is not a coordinate"},
      // An image without its line of 2D points swallows the next image as its points.
      {cam, "1 1 0 0 0 0 0 0 1 a.png\n2 1 0 0 0 0 0 0 1 b.png\n\n", "line 2: image 1 (a.png): 2D points"},
  };
  for (const auto& c : cases) {
    ColmapModel model;
    // A camera is put in beforehand so that a failing read which cleared the list or added to it
    // would show in the count at the end of the loop.
    model.cameras.push_back(sample_cameras()[0]);
    std::string error;
    EXPECT_FALSE(read_text(c.cameras, c.images, model, error)) << c.expected;
    EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;
    EXPECT_EQ(model.cameras.size(), 1u) << "a failed read changed the model";
  }
}

// A cut can fall inside a field, inside a name or exactly between two records. In the last case
// what remains is well formed, and only the count at the start shows that something is absent:
// after 8 bytes the cameras file still declares six cameras.
TEST(ColmapReader, EveryCutOfABinaryModelIsTruncated) {
  const std::string cameras = cameras_bin(sample_cameras());
  const std::string images = images_bin(sample_images());
  for (size_t length = 0; length < cameras.size(); ++length) {
    ColmapModel model;
    std::string error;
    EXPECT_FALSE(read_binary(cameras.substr(0, length), images, model, error)) << length;
    EXPECT_EQ(error.rfind("m/cameras.bin: truncated", 0), 0u) << length << ": " << error;
  }
  for (size_t length = 0; length < images.size(); ++length) {
    ColmapModel model;
    std::string error;
    // The cameras are complete here, so the failure has to be reported for images.bin.
    EXPECT_FALSE(read_binary(cameras, images.substr(0, length), model, error)) << length;
    EXPECT_EQ(error.rfind("m/images.bin: truncated", 0), 0u) << length << ": " << error;
  }
}

TEST(ColmapReader, BinaryProblemsNameFileAndWhat) {
  // A single simple_pinhole camera keeps the file at 56 bytes with fixed offsets, which the byte
  // patches below rely on.
  const std::vector<Camera> cams = {sample_cameras()[0]};  // id 3
  const std::string cameras = cameras_bin(cams);
  // Refers to camera 3, so that cameras and images form a valid pair until a case damages one of
  // them.
  const FileImage image = {1, {1, 0, 0, 0}, {0, 0, 0}, 3, "a.png", {}};
  const std::string images = images_bin({image});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  // Byte-level damage: the count of cameras, a model id, a size, a point count.
  std::string huge_count = cameras;
  // The explicit length 8 is needed because a plain literal would end at its first zero byte. 0x10
  // in the high byte makes the count 2^60 = 1152921504606846976, while 56 - 8 = 48 bytes follow
  // it.
  huge_count.replace(0, 8, std::string("\0\0\0\0\0\0\0\x10", 8));
  std::string fisheye = cameras, unknown = cameras, wide = cameras;
  // Offset 12 is the low byte of the model id, after the 8-byte count and the 4-byte camera id.
  fisheye[12] = 5;
  unknown[12] = 99;
  // The width occupies bytes 16 to 23, so this adds 2^56 to 640 and gives 72057594037928576.
  wide[23] = 1;  // width's high byte
  FileImage many_points = image;
  many_points.points = {{1, 2, 3}};
  std::string points = images_bin({many_points});
  // The file ends with the 8-byte count and one 24-byte point, so this is byte 6 of the count,
  // worth 2^48. 0x40 * 2^48 = 2^54, and with the 1 already there the count reads
  // 18014398509481985.
  points[points.size() - 24 - 2] = 0x40;  // the point count's next-to-high byte

  // Models that are known but not read and ids that belong to no model get different messages.
  // Image id 0x80000000 is 2^31 = 2147483648, one past the largest signed 32-bit integer. Where
  // the name has been read the message includes it; the huge point count is reported with the id
  // alone.
  const struct {
    std::string cameras, images;
    const char* expected;
  } cases[] = {
      {huge_count, images,
       "m/cameras.bin: truncated or damaged: declares 1152921504606846976 cameras, but only 48 "
       "bytes follow"},
      {cameras + "x", images, "m/cameras.bin: damaged: 1 bytes after the last camera"},
      {fisheye, images,
       "m/cameras.bin: camera 3: model id 5 (OPENCV_FISHEYE) is not one this program reads"},
      {unknown, images, "camera 3: model id 99 is not one COLMAP has"},
      {wide, images, "camera 3: size 72057594037928576x480 is beyond any image"},
      {cameras_bin({cams[0], cams[0]}), images, "m/cameras.bin: camera 3: the id is repeated"},
      {cameras_bin({{3, CameraModel::pinhole, 640, 480, {500, 500, 320, nan}}}), images,
       "camera 3: parameter cy = nan is not a finite number"},
      {cameras_bin({{3, CameraModel::pinhole, 640, 480, {500, 500, 700, 240}}}), images,
       "camera 3: principal point 700, 240 lies outside the image"},
      {cameras, images + "yz", "m/images.bin: damaged: 2 bytes after the last image"},
      {cameras, points,
       "m/images.bin: truncated or damaged: image 1 declares 18014398509481985 2D points"},
      {cameras, images_bin({{1, {1, 0, 0, 0}, {0, 0, 0}, 4, "a.png", {}}}),
       "m/images.bin: image 1 (a.png): camera 4 is not among the cameras"},
      {cameras, images_bin({image, image}), "image 1 (a.png): the id is repeated"},
      {cameras, images_bin({{1, {nan, 0, 0, 0}, {0, 0, 0}, 3, "a.png", {}}}),
       "image 1 (a.png): the rotation quaternion is not finite"},
      {cameras, images_bin({{1, {0, 0, 0, 0}, {0, 0, 0}, 3, "a.png", {}}}),
       "image 1 (a.png): the rotation quaternion is zero"},
      {cameras, images_bin({{1, {1, 0, 0, 0}, {0, -inf, 0}, 3, "a.png", {}}}),
       "image 1 (a.png): the translation is not finite"},
      {cameras, images_bin({{1, {1, 0, 0, 0}, {0, 0, 0}, 3, "", {}}}), "image 1: has no name"},
      {cameras, images_bin({{1, {1, 0, 0, 0}, {0, 0, 0}, 3, "a.png", {{1, 2, -1}, {inf, 2, 3}}}}),
       "m/images.bin: image 1 (a.png): 2D point 1 is not finite"},
      {cameras, images_bin({{0x80000000u, {1, 0, 0, 0}, {0, 0, 0}, 3, "a.png", {}}}),
       "image 2147483648 (a.png): the id is out of range"},
  };
  for (const auto& c : cases) {
    ColmapModel model;
    std::string error;
    EXPECT_FALSE(read_binary(c.cameras, c.images, model, error)) << c.expected;
    EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;
  }
  // Huge and tiny (down to subnormal) quaternions still give rotations.
  for (const Eigen::Vector4d& q : {Eigen::Vector4d(1e300, 1e300, 0, 0),
                                   Eigen::Vector4d(8.3e-317, 0, 2.07e-317, 2.69e-316),
                                   Eigen::Vector4d(0, 0, 0, -4.9e-324)}) {
    // Squaring 1e300 overflows to infinity and squaring 8.3e-317 or 4.9e-324 underflows to zero,
    // so a norm taken as a plain root of squares cannot normalize these. They are neither zero nor
    // infinite, and the reader must not reject them as such.
    ColmapModel model;
    std::string error;
    ASSERT_TRUE(read_binary(cameras, images_bin({{1, q, {0, 0, 0}, 3, "a", {}}}), model, error))
        << error;
    const Eigen::Matrix3d R = model.images[0].cam_from_world.topLeftCorner<3, 3>();
    // Checks that the columns are orthonormal, which holds for any rotation, instead of working
    // out the expected matrix for each input.
    EXPECT_LT(test::max_abs_diff(R.transpose() * R, Eigen::Matrix3d::Identity()), 1e-12)
        << q.transpose();
  }
}

// Builds real folders for read_colmap_model, which has to choose a format before it parses
// anything. The text and binary images differ in their name, and that name tells which pair was
// read.
TEST(ColmapReader, FolderPicksTextOverBinaryAndNamesWhatIsMissing) {
  test::ScratchDir dir;
  const std::string text_cameras = cameras_txt({sample_cameras()[0]});
  const std::string text_images = "1 1 0 0 0 0 0 0 3 from_text.png\n\n";
  const std::string bin_cameras = cameras_bin({sample_cameras()[0]});
  const std::string bin_images = images_bin({{1, {1, 0, 0, 0}, {0, 0, 0}, 3, "from_bin.png", {}}});
  namespace fs = std::filesystem;
  // Creates a subfolder with the given files and returns its path. The content "<dir>" makes a
  // directory under the file's name instead, for the cases where something exists but is not a
  // regular file.
  const auto folder = [&](const std::string& name, std::vector<std::pair<std::string, std::string>> files) {
    const std::string path = dir.file(name);
    // Done before the loop so that a folder without files exists too; the "empty" case needs it to
    // differ from "absent".
    fs::create_directories(path);
    for (const auto& [file, content] : files) {
      if (content == "<dir>")
        fs::create_directories(path + "/" + file);
      else
        dir.write(name + "/" + file, content);
    }
    return path;
  };
  // The folders are written while this table is built, before the loop reads any. A points file
  // holding just "x" is harmless beside a text pair if it is points3D.bin, because it is not read,
  // and an error beside a binary pair. Leaving out the points file is no error, as the "both" and
  // "bin" cases show.
  const struct {
    std::string dir;
    const char* read;  // the image name read, or a part of the error
    bool ok;
  } cases[] = {
      {folder("both", {{"cameras.txt", text_cameras},
                       {"images.txt", text_images},
                       {"cameras.bin", bin_cameras},
                       {"images.bin", bin_images}}),
       "from_text.png", true},
      {folder("bin", {{"cameras.bin", bin_cameras}, {"images.bin", bin_images}}), "from_bin.png",
       true},
      // Half a text model beside a whole binary one: the binary one is read.
      {folder("half_text", {{"cameras.txt", text_cameras},
                            {"cameras.bin", bin_cameras},
                            {"images.bin", bin_images}}),
       "from_bin.png", true},
      {folder("no_images", {{"cameras.txt", text_cameras}}), "no_images/images.txt: missing",
       false},
      {folder("no_cameras_bin", {{"images.bin", bin_images}}),
       "no_cameras_bin/cameras.bin: missing", false},
      {folder("dir_images", {{"cameras.txt", text_cameras}, {"images.txt", "<dir>"}}),
       "dir_images/images.txt: not a regular file", false},
      // Points are read with the pair of their own format only.
      {folder("text_points",
              {{"cameras.txt", text_cameras}, {"images.txt", text_images}, {"points3D.bin", "x"}}),
       "from_text.png", true},
      {folder(
           "dir_points",
           {{"cameras.txt", text_cameras}, {"images.txt", text_images}, {"points3D.txt", "<dir>"}}),
       "dir_points/points3D.txt: not a regular file", false},
      {folder("bad_points",
              {{"cameras.bin", bin_cameras}, {"images.bin", bin_images}, {"points3D.bin", "x"}}),
       "bad_points/points3D.bin: truncated", false},
      {folder("empty", {}), "empty: holds no COLMAP model", false},
      {dir.file("absent"), "absent: no such folder", false},
  };
  for (const auto& c : cases) {
    ColmapModel model;
    std::string error;
    // Fatal, because the checks after it depend on whether a model or an error came back.
    ASSERT_EQ(read_colmap_model(c.dir, model, error), c.ok) << c.dir << ": " << error;
    if (c.ok) {
      ASSERT_EQ(model.images.size(), 1u) << c.dir;
      EXPECT_EQ(model.images[0].name, c.read);
    } else {
      EXPECT_NE(error.find(c.read), std::string::npos) << c.dir << ": " << error;
    }
  }
}

// Joins writer and reader through a real folder, so a change of convention in one alone shows up
// here.
TEST(ColmapReader, ReadsWhatThisProgramWrites) {
  test::ScratchDir dir;
  // Both poses are built with 0.0 as the last argument and are compared below as they stand,
  // without going through nearest_rotation.
  const Poses poses = {test::near_rigid_pose({1, 2, 3}, 0.4, {0.1, -0.2, 1.1}, 0.0),
                       test::near_rigid_pose({0, 0, 1}, M_PI - 1e-3, {-0.5, 0.25, 0.9}, 0.0)};
  const Intrinsics K = {586.22371, 586.72164, 324.66791, 236.66234};
  std::string error;
  ASSERT_TRUE(write_colmap_model(dir.path(), poses, {"color0.png", "color1.png"}, K, 640, 480,
                                 error))
      << error;
  ColmapModel model;
  ASSERT_TRUE(read_colmap_model(dir.path(), model, error)) << error;
  ASSERT_EQ(model.cameras.size(), 1u);
  EXPECT_EQ(model.cameras[0].model, CameraModel::pinhole);
  EXPECT_EQ(undistorted_intrinsics(model.cameras[0]).fx, K.fx);
  // The file holds cx moved by half a pixel, 325.16791, and undistorted_intrinsics moves it back
  // to 324.66791. Adding and taking away 0.5 may round, hence the tolerance, while fx is untouched
  // and compared exactly.
  EXPECT_NEAR(undistorted_intrinsics(model.cameras[0]).cx, K.cx, 1e-12);
  ASSERT_EQ(model.images.size(), 2u);
  for (size_t i = 0; i < poses.size(); ++i) {
    EXPECT_EQ(model.images[i].name, "color" + std::to_string(i) + ".png");
    EXPECT_LT(test::max_abs_diff(model.images[i].cam_from_world, poses[i]), 1e-9) << i;
  }
}

// The program `name` as found on PATH, or "".
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  // getenv gives null when PATH is not set; the empty string then yields no folders and the result
  // is "".
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code ec;
    // The overload with an error code is used so that a PATH entry that cannot be examined counts
    // as no match instead of throwing. The first match wins, as in a shell.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
  }
  return "";
}

// COLMAP converts a text model with points to binary and back to text: both readers give
// the same cameras, images, 2D points and tracks.
TEST(ColmapReader, ReadsTheModelsColmapWrites) {
  const std::string colmap = on_path("colmap");
  // The test depends on an installed program, so its absence skips the test rather than failing
  // it.
  if (colmap.empty()) GTEST_SKIP() << "colmap is not on PATH (scripts/setup.sh installs it)";
  test::ScratchDir dir;
  const std::vector<Camera> cameras = sample_cameras();
  const std::vector<FileImage> images = sample_images();
  const std::vector<FilePoint> points = sample_points();
  // All three files are written, since the converter is to carry the points and tracks through as
  // well.
  dir.write("text/cameras.txt", cameras_txt(cameras));
  dir.write("text/images.txt", images_txt(images));
  dir.write("text/points3D.txt", points3D_txt(points));
  // The order matters: the second conversion takes as input the folder the first one has filled.
  for (const auto& [from, to, type] :
       {std::tuple{"text", "binary", "BIN"}, {"binary", "again", "TXT"}}) {
    std::filesystem::create_directories(dir.file(to));
    const test::ProgramResult converted =
        test::run_program(colmap,
                          {"model_converter", "--input_path", dir.file(from), "--output_path",
                           dir.file(to), "--output_type", type},
                          dir.path());
    // The program's own output is attached, as the status alone would not explain a failed
    // conversion.
    ASSERT_EQ(converted.status, 0) << converted.out << converted.err;
  }
  // The reader accepts a folder without a points file, so the existence of both is checked here by
  // itself.
  ASSERT_TRUE(std::filesystem::exists(dir.file("binary/points3D.bin")));
  ASSERT_TRUE(std::filesystem::exists(dir.file("again/points3D.txt")));

  ColmapModel text, binary, again;
  std::string error;
  ASSERT_TRUE(read_colmap_model(dir.file("text"), text, error)) << error;
  ASSERT_TRUE(read_colmap_model(dir.file("binary"), binary, error)) << error;
  ASSERT_TRUE(read_colmap_model(dir.file("again"), again, error)) << error;
  // The flags confirm that each folder was read in the format it was meant to hold.
  EXPECT_FALSE(text.binary);
  EXPECT_TRUE(binary.binary);
  EXPECT_FALSE(again.binary);
  expect_model(text, cameras, images);
  expect_points(text, points);
  // Both converted models are held against `text`, which has just been checked against the
  // fixtures.
  for (const ColmapModel* written : {&binary, &again}) {
    // COLMAP writes its cameras in an order of its own: compared by id.
    ASSERT_EQ(written->cameras.size(), cameras.size());
    for (const Camera& c : cameras) {
      const Camera* read = written->camera(c.id);
      ASSERT_NE(read, nullptr) << c.id;
      EXPECT_EQ(read->model, c.model) << c.id;
      EXPECT_EQ(read->width, c.width) << c.id;
      EXPECT_EQ(read->height, c.height) << c.id;
      EXPECT_EQ(read->params, c.params) << c.id;
    }
    ASSERT_EQ(written->images.size(), text.images.size());
    // Comparing by index is enough for images because the reader sorts them by id, whatever order
    // COLMAP wrote.
    for (size_t i = 0; i < text.images.size(); ++i) {
      const ColmapImage& a = written->images[i];
      const ColmapImage& b = text.images[i];
      EXPECT_EQ(a.id, b.id);
      EXPECT_EQ(a.name, b.name);
      EXPECT_EQ(a.camera_id, b.camera_id);
      // COLMAP normalizes the quaternions it reads, as this reader does.
      EXPECT_LT(test::max_abs_diff(a.cam_from_world, b.cam_from_world), 1e-15) << a.id;
      ASSERT_EQ(a.points2D.size(), b.points2D.size()) << a.id;
      for (size_t k = 0; k < b.points2D.size(); ++k) {
        // Exact, so the coordinates have to survive both conversions without any loss.
        EXPECT_EQ(a.points2D[k].xy, b.points2D[k].xy) << a.id << " " << k;
        EXPECT_EQ(a.points2D[k].point3D_id, b.points2D[k].point3D_id) << a.id << " " << k;
      }
    }
    // Points with an empty track are COLMAP's to drop or keep; the others come through.
    std::vector<FilePoint> observed;
    // Point 100 has an empty track and drops out, which leaves points 7 and 3 to be found.
    for (const FilePoint& p : points)
      if (!p.track.empty()) observed.push_back(p);
    std::vector<ColmapPoint3D> kept;
    for (const ColmapPoint3D& p : written->points)
      if (!p.track.empty()) kept.push_back(p);
    // expect_points looks at nothing but the points, so a model holding only the filtered ones is
    // enough; they keep the id order they were read in.
    ColmapModel tracked;
    tracked.points = kept;
    expect_points(tracked, observed);
  }
}

}  // namespace
}  // namespace velunor
