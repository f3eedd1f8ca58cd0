/*
 * Writes cameras, posed images and tie points as a COLMAP text model and reads the cameras and
 * images back. On reading, the cameras come first, because the images are checked against their
 * ids. Both directions depend on each image taking exactly two lines, its pose and its 2D points,
 * even when it has no points. Reading stops at the first bad line, and the error names the file
 * and the line.
 */
#include "tools/colmap_text.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "camera/rigid3.h"
#include "io/text_file_writer.h"

namespace velunor {
namespace {

bool fail(std::string& error, const std::string& path, int line, const std::string& problem) {
  error = path + ":" + std::to_string(line) + ": " + problem;
  return false;
}

// '\r' counts as blank, so an empty line with Windows line ends is skipped too.
bool blank_or_comment(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  return first == std::string::npos || line[first] == '#';
}

bool read_cameras(const std::string& path, std::vector<Camera>& cameras, std::string& error) {
  std::ifstream in(path);
  if (!in) return fail(error, path, 0, "cannot be opened");
  std::string line, model_name;
  std::set<int> ids;
  for (int number = 1; std::getline(in, line); ++number) {
    if (blank_or_comment(line)) continue;
    std::istringstream words(line);
    Camera camera;
    if (!(words >> camera.id >> model_name >> camera.width >> camera.height))
      return fail(error, path, number, "not a camera line");
    if (!camera_model_from_name(model_name, camera.model))
      return fail(error, path, number, "unknown camera model " + model_name);
    // The loop ends at the end of the line or at the first word that is not a number. The stream
    // has reached its end in the first case alone, and the next test uses that to tell the two
    // apart. The number of parameters is not checked against the model here.
    for (double p; words >> p;) camera.params.push_back(p);
    if (!words.eof()) return fail(error, path, number, "a parameter is not a number");
    if (!ids.insert(camera.id).second)
      return fail(error, path, number, "camera id " + std::to_string(camera.id) + " repeats");
    cameras.push_back(camera);
  }
  return true;
}

bool read_images(const std::string& path, const std::set<int>& camera_ids,
                 std::vector<ColmapView>& views, std::string& error) {
  std::ifstream in(path);
  if (!in) return fail(error, path, 0, "cannot be opened");
  std::string line, points;
  std::set<int> ids;
  for (int number = 1; std::getline(in, line); ++number) {
    if (blank_or_comment(line)) continue;
    std::istringstream words(line);
    ColmapView view;
    double qw, qx, qy, qz;
    Eigen::Vector3d t;
    if (!(words >> view.image_id >> qw >> qx >> qy >> qz >> t.x() >> t.y() >> t.z() >>
          view.camera_id >> view.name))
      return fail(error, path, number, "not an image line");
    // Eigen's constructor takes w first, which is also the order in the file.
    const Eigen::Quaterniond q(qw, qx, qy, qz);
    // Written as a negated comparison so that a NaN norm is refused along with a zero one, which
    // could not be normalised.
    if (!(q.norm() > 0.0) || !t.allFinite())
      return fail(error, path, number, "the pose is not usable");
    if (!ids.insert(view.image_id).second)
      return fail(error, path, number, "image id " + std::to_string(view.image_id) + " repeats");
    if (!camera_ids.count(view.camera_id))
      return fail(error, path, number, "no camera " + std::to_string(view.camera_id));
    // Numbers read from text are rarely of exactly unit length, and toRotationMatrix gives a
    // rotation for a unit quaternion only.
    view.cam_from_world.topLeftCorner<3, 3>() = q.normalized().toRotationMatrix();
    view.cam_from_world.topRightCorner<3, 1>() = t;
    views.push_back(view);
    // The line of 2D points belongs to the image even when it is empty.
    std::getline(in, points);
    ++number;
  }
  // The file may list the views in another order, for instance camera by camera. Ids are unique by
  // now, so the sorted order is fully determined.
  std::sort(views.begin(), views.end(),
            [](const ColmapView& a, const ColmapView& b) { return a.image_id < b.image_id; });
  return true;
}

}  // namespace

bool write_colmap_text(const std::string& dir, const std::vector<Camera>& cameras,
                       const std::vector<ColmapView>& views, std::string& error,
                       const std::vector<ColmapPoint3D>& points) {
  const std::filesystem::path folder(dir);
  const auto write_cameras = [&](std::ostream& out) {
    out << "# Camera list with one line of data per camera:\n"
        << "#   CAMERA_ID, MODEL, WIDTH, HEIGHT, PARAMS[]\n"
        << "# Number of cameras: " << cameras.size() << '\n';
    for (const Camera& camera : cameras) {
      out << camera.id << ' ' << camera_model_name(camera.model) << ' ' << camera.width << ' '
          << camera.height;
      for (double p : camera.params) out << ' ' << p;
      out << '\n';
    }
  };
  // The summed track lengths serve both means in the file headers. Two points with tracks of 3 and
  // 2 make 5 observations: 2.5 per point and, with 5 images, 1 per image. The sum comes from the
  // tracks, not from the views' points2D, so the two must agree for the image mean to be right.
  std::size_t observations = 0;
  for (const ColmapPoint3D& point : points) observations += point.track.size();
  const auto mean = [](std::size_t sum, std::size_t n) {
    return n == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(n);
  };
  const auto write_images = [&](std::ostream& out) {
    out << "# Image list with two lines of data per image:\n"
        << "#   IMAGE_ID, QW, QX, QY, QZ, TX, TY, TZ, CAMERA_ID, NAME\n"
        << "#   POINTS2D[] as (X, Y, POINT3D_ID)\n"
        << "# Number of images: " << views.size()
        << ", mean observations per image: " << mean(observations, views.size()) << '\n';
    for (const ColmapView& view : views) {
      const Rigid3d pose = nearest_rigid(view.cam_from_world);
      Eigen::Quaterniond q(pose.rotation);
      q.normalize();
      // q and -q are the same rotation; flipping the sign keeps QW from being negative in the
      // file.
      if (q.w() < 0) q.coeffs() *= -1;
      const Eigen::Vector3d& t = pose.translation;
      out << view.image_id << ' ' << q.w() << ' ' << q.x() << ' ' << q.y() << ' ' << q.z() << ' '
          << t.x() << ' ' << t.y() << ' ' << t.z() << ' ' << view.camera_id << ' ' << view.name
          << '\n';
      for (std::size_t k = 0; k < view.points2D.size(); ++k) {
        const ColmapPoint2D& p = view.points2D[k];
        out << (k > 0 ? " " : "") << p.xy.x() << ' ' << p.xy.y() << ' ' << p.point3D_id;
      }
      // Written for a view without points too: the empty line keeps the two lines per image that
      // read_images counts on.
      out << '\n';
    }
  };
  const auto write_points = [&](std::ostream& out) {
    out << "# 3D point list with one line of data per point:\n"
        << "#   POINT3D_ID, X, Y, Z, R, G, B, ERROR, TRACK[] as (IMAGE_ID, POINT2D_IDX)\n"
        << "# Number of points: " << points.size()
        << ", mean track length: " << mean(observations, points.size()) << '\n';
    for (const ColmapPoint3D& p : points) {
      out << p.id << ' ' << p.xyz.x() << ' ' << p.xyz.y() << ' ' << p.xyz.z() << ' ' << p.rgb(0)
          << ' ' << p.rgb(1) << ' ' << p.rgb(2) << ' ' << p.error;
      for (const ColmapTrackElement& e : p.track) out << ' ' << e.image_id << ' ' << e.point2D_idx;
      out << '\n';
    }
  };
  // Stops at the first file that fails, so `error` tells of that one; files written before it stay
  // on disk.
  return write_text_file((folder / "cameras.txt").string(), write_cameras, error) &&
         write_text_file((folder / "images.txt").string(), write_images, error) &&
         write_text_file((folder / "points3D.txt").string(), write_points, error);
}

bool read_colmap_text(const std::string& dir, std::vector<Camera>& cameras,
                      std::vector<ColmapView>& views, std::string& error) {
  // Both lists are emptied first, so nothing of an earlier model remains. After a failure they may
  // hold the entries read before the bad line.
  cameras.clear();
  views.clear();
  const std::filesystem::path folder(dir);
  if (!read_cameras((folder / "cameras.txt").string(), cameras, error)) return false;
  std::set<int> camera_ids;
  for (const Camera& camera : cameras) camera_ids.insert(camera.id);
  return read_images((folder / "images.txt").string(), camera_ids, views, error);
}

}  // namespace velunor
