// COLMAP's text model: cameras.txt, one camera a line; images.txt, two lines an image (the
// second, the 2D points, may be empty); points3D.txt, one point a line with its track. Lines
// starting with '#' are comments.

#include <filesystem>
#include <istream>
#include <string_view>
#include <vector>

#include "io/colmap_builder.h"
#include "io/colmap_reader.h"
#include "io/text_scan.h"

namespace velunor {
namespace {

// Reads a file's lines, counting them, for messages of the form "file: line N: problem".
class Lines {
 public:
  Lines(std::istream& in, std::string file) : in_(in), file_(std::move(file)) {}

  // The next line; false at the end of the file.
  bool next(std::string& line) {
    // The count rises with each line handed out, so at_line names the line read last, counting
    // from 1.
    if (!std::getline(in_, line)) return false;
    ++number_;
    return true;
  }
  // The next line that is neither empty nor a comment.
  bool next_data(std::string& line) {
    // Skipped lines go through next() and are counted too, which keeps the numbers in messages
    // equal to those an editor shows. The '\r' in the set makes an empty line of a CRLF file count
    // as empty, and a '#' after leading blanks still starts a comment.
    while (next(line)) {
      const std::size_t first = line.find_first_not_of(" \t\r\v\f");
      if (first != std::string::npos && line[first] != '#') return true;
    }
    return false;
  }
  std::string at_line(const std::string& problem) const {
    return file_ + ": line " + std::to_string(number_) + ": " + problem;
  }
  // A read error (not the end) of the stream.
  bool failed() const { return in_.bad(); }
  const std::string& file() const { return file_; }

 private:
  std::istream& in_;
  std::string file_;
  long long number_ = 0;
};

// The tokens are views into the line's own characters, so they hold only until the caller reads
// the next line into the same string.
std::vector<std::string_view> tokens_of(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  for (std::string_view token; text::next_token(line, pos, token);) tokens.push_back(token);
  return tokens;
}

std::string quoted(std::string_view token) { return "'" + std::string(token) + "'"; }

// "" when the cameras are read into `builder`, else the message.
std::string read_cameras(Lines& lines, ColmapModelBuilder& builder) {
  std::string line;
  while (lines.next_data(line)) {
    const std::vector<std::string_view> t = tokens_of(line);
    // Only the four leading fields are required here. How many parameters the model needs is not
    // tested in this function, which passes on whatever it finds.
    if (t.size() < 4)
      return lines.at_line("expected CAMERA_ID MODEL WIDTH HEIGHT PARAMS, found " +
                           std::to_string(t.size()) + " fields");
    long long id = 0, width = 0, height = 0;
    // Ids are parsed as long long and tested before the cast to int, so 3000000000 is refused
    // instead of turning into another id.
    if (!text::parse_integer(t[0], id) || !usable_id(id))
      return lines.at_line("camera id " + quoted(t[0]) + " is not a whole number from 0 to 2^31 - 1");
    const std::string what = "camera " + std::to_string(id) + ": ";
    Camera camera;
    camera.id = static_cast<int>(id);
    if (!camera_model_from_name(std::string(t[1]), camera.model))
      return lines.at_line(what + "model " + quoted(t[1]) + " is not one this program reads (" +
                           readable_models() + ")");
    // The range test keeps the casts to int below from changing the value. A size of 0 passes it.
    if (!text::parse_integer(t[2], width) || !text::parse_integer(t[3], height) ||
        width > 0x7fffffff || height > 0x7fffffff || width < 0 || height < 0)
      return lines.at_line(what + "size " + quoted(t[2]) + " x " + quoted(t[3]) +
                           " is not two whole numbers of pixels");
    camera.width = static_cast<int>(width);
    camera.height = static_cast<int>(height);
    // Parameters start at field 4 and messages count them from 1, hence i - 3: field 4 is
    // parameter 1.
    for (std::size_t i = 4; i < t.size(); ++i) {
      double value = 0;
      if (!text::parse_double(t[i], value))
        return lines.at_line(what + "parameter " + std::to_string(i - 3) + " " + quoted(t[i]) +
                             " is not a number");
      camera.params.push_back(value);
    }
    // The builder's message already names the camera, so `what` is not put before it.
    const std::string problem = builder.add_camera(camera);
    if (!problem.empty()) return lines.at_line(problem);
  }
  // next_data returns false both at the end of the file and on a read error. Only this test keeps
  // a file that broke off midway from passing as a shorter one.
  return lines.failed() ? lines.file() + ": read error" : "";
}

// "" when the line holds whole (X, Y, POINT3D_ID) triples, read into `points`; else what is
// wrong with it.
std::string read_points2D(std::string_view line, std::vector<ColmapPoint2D>& points) {
  // count % 3 tells which field comes next: 0 is X, 1 is Y, 2 is the point id, which completes a
  // point. "10.5 20 7 3 4 -1" gives two points, the second observing none. An empty line leaves
  // the count at 0 and gives no points.
  std::size_t pos = 0, count = 0;
  ColmapPoint2D point;
  for (std::string_view token; text::next_token(line, pos, token); ++count) {
    const bool ok = count % 3 == 2 ? text::parse_integer(token, point.point3D_id)
                                   : text::parse_double(token, point.xy(count % 3));
    if (!ok)
      return "2D points: " + quoted(token) + " is not " +
             (count % 3 == 2 ? "a point id" : "a coordinate");
    if (count % 3 == 2) points.push_back(point);
  }
  // A remainder means the last triple was cut short: four numbers give one point and a remainder
  // of 1, and the whole line is refused.
  if (count % 3 != 0)
    return "2D points: " + std::to_string(count) + " numbers, not X Y POINT3D_ID triples";
  return "";
}

// Each image takes two lines, and they are fetched differently: the first with next_data, which
// skips blanks and comments, the second with next, which skips nothing.
std::string read_images(Lines& lines, ColmapModelBuilder& builder) {
  std::string line;
  while (lines.next_data(line)) {
    const std::vector<std::string_view> t = tokens_of(line);
    if (t.size() < 10)
      return lines.at_line(
          "expected IMAGE_ID QW QX QY QZ TX TY TZ CAMERA_ID NAME, found " +
          std::to_string(t.size()) + " fields");
    long long id = 0, camera_id = 0;
    if (!text::parse_integer(t[0], id) || !usable_id(id))
      return lines.at_line("image id " + quoted(t[0]) + " is not a whole number from 0 to 2^31 - 1");
    // This copies the id and name out of the tokens, which is what lets it still be used once
    // `line` holds the 2D points.
    const std::string what = "image " + std::to_string(id) + " (" + std::string(t[9]) + "): ";
    if (t.size() > 10)
      return lines.at_line(what + "text after the name: " + quoted(t[10]) +
                           " (names cannot hold spaces)");
    // Fields 1 to 7 in file order: the first four are the quaternion, qw first, and the last three
    // the translation.
    double numbers[7];
    for (int i = 0; i < 7; ++i)
      if (!text::parse_double(t[1 + i], numbers[i]))
        return lines.at_line(what + quoted(t[1 + i]) + " is not a number");
    if (!text::parse_integer(t[8], camera_id) || !usable_id(camera_id))
      return lines.at_line(what + "camera id " + quoted(t[8]) + " is not a whole number from 0 to 2^31 - 1");
    const std::string problem =
        builder.add_image(id, Eigen::Vector4d(numbers[0], numbers[1], numbers[2], numbers[3]),
                          Eigen::Vector3d(numbers[4], numbers[5], numbers[6]), camera_id,
                          std::string(t[9]));
    if (!problem.empty()) return lines.at_line(problem);
    // The line of 2D points follows, whatever it holds; at the very end it may be missing.
    std::vector<ColmapPoint2D> points;
    // next_data would be wrong here: for an image without points it would pass over the empty line
    // and take the next image's line as points. Reading into `line` also ends the life of the
    // views in `t`, so nothing below may use them.
    if (lines.next(line)) {
      const std::string problem2D = read_points2D(line, points);
      if (!problem2D.empty()) return lines.at_line(what + problem2D);
    }
    // The builder gives these to the image added last, so this call must follow its add_image
    // before another image is added. It is made even when the list is empty.
    const std::string problem2D = builder.add_points2D(std::move(points));
    if (!problem2D.empty()) return lines.at_line(problem2D);
  }
  return lines.failed() ? lines.file() + ": read error" : "";
}

// Needs a builder that already holds all images, since add_point checks each track element against
// their 2D points.
std::string read_points(Lines& lines, ColmapModelBuilder& builder) {
  std::string line;
  while (lines.next_data(line)) {
    const std::vector<std::string_view> t = tokens_of(line);
    if (t.size() < 8)
      return lines.at_line("expected POINT3D_ID X Y Z R G B ERROR TRACK[], found " +
                           std::to_string(t.size()) + " fields");
    ColmapPoint3D point;
    // Point ids are kept as long long, so unlike camera and image ids they may exceed 2^31 - 1.
    if (!text::parse_integer(t[0], point.id) || point.id < 0)
      return lines.at_line("point id " + quoted(t[0]) + " is not a whole number from 0");
    const std::string what = "point " + std::to_string(point.id) + ": ";
    for (int k = 0; k < 3; ++k)
      if (!text::parse_double(t[1 + k], point.xyz(k)))
        return lines.at_line(what + "coordinate " + quoted(t[1 + k]) + " is not a number");
    for (int k = 0; k < 3; ++k) {
      long long value = 0;
      if (!text::parse_integer(t[4 + k], value) || value < 0 || value > 255)
        return lines.at_line(what + "colour " + quoted(t[4 + k]) +
                             " is not a whole number from 0 to 255");
      point.rgb(k) = static_cast<int>(value);
    }
    if (!text::parse_double(t[7], point.error))
      return lines.at_line(what + "error " + quoted(t[7]) + " is not a number");
    // Eight fields come before the track, and at least eight are known to be there, so the
    // unsigned difference cannot wrap. An even rest is what lets the loop below read t[i + 1]: 12
    // fields give two pairs, 8 give an empty track, 11 are refused.
    if ((t.size() - 8) % 2 != 0)
      return lines.at_line(what + "track: " + std::to_string(t.size() - 8) +
                           " numbers, not IMAGE_ID POINT2D_IDX pairs");
    for (std::size_t i = 8; i < t.size(); i += 2) {
      long long image = 0, index = 0;
      // Both numbers are held to the int range before the casts below. Whether the image and its
      // 2D point exist is for add_point to find out.
      if (!text::parse_integer(t[i], image) || !usable_id(image) ||
          !text::parse_integer(t[i + 1], index) || !usable_id(index))
        return lines.at_line(what + "track: " + quoted(t[i]) + " " + quoted(t[i + 1]) +
                             " is not an image id and a 2D point index");
      point.track.push_back({static_cast<int>(image), static_cast<int>(index)});
    }
    const std::string problem = builder.add_point(std::move(point));
    if (!problem.empty()) return lines.at_line(problem);
  }
  return lines.failed() ? lines.file() + ": read error" : "";
}

}  // namespace

// The order of the three files matters, because images refer to cameras and tracks refer to
// images, all checked against what the builder already holds. Each step puts its message straight
// into `error`, where "" means success, and the first problem ends the reading.
bool read_colmap_text(std::istream& cameras, std::istream& images, std::istream* points,
                      const std::string& dir, ColmapModel& model, std::string& error) {
  const std::filesystem::path folder(dir);
  ColmapModelBuilder builder;
  Lines camera_lines(cameras, (folder / "cameras.txt").string());
  error = read_cameras(camera_lines, builder);
  if (!error.empty()) return false;
  Lines image_lines(images, (folder / "images.txt").string());
  error = read_images(image_lines, builder);
  if (!error.empty()) return false;
  if (points != nullptr) {
    Lines point_lines(*points, (folder / "points3D.txt").string());
    error = read_points(point_lines, builder);
    if (!error.empty()) return false;
  }
  // Reached only when all files were accepted, so a failure leaves the caller's model as it was.
  // The false marks the model as read from text.
  model = builder.finish(false);
  return true;
}

}  // namespace velunor
