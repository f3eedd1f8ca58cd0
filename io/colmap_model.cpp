#include "io/colmap_model.h"

#include <Eigen/Geometry>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>

#include "camera/rigid3.h"

namespace velunor {
namespace {

bool finish(std::ofstream& out, const std::string& path, std::string& error) {
  out.close();
  if (out.fail()) {
    error = path + ": writing failed";
    return false;
  }
  return true;
}

bool open(std::ofstream& out, const std::string& path, std::string& error) {
  out.open(path);
  if (!out.is_open()) {
    error = path + ": cannot open for writing";
    return false;
  }
  out.imbue(std::locale::classic());
  // max_digits10 significant digits read back to the very same doubles.
  out.precision(std::numeric_limits<double>::max_digits10);
  return true;
}

}  // namespace

bool write_colmap_model(const std::string& dir, const Poses& poses,
                        const std::vector<std::string>& image_names, const Intrinsics& intrinsics,
                        int width, int height, std::string& error) {
  const std::filesystem::path folder(dir);
  for (size_t i = 0; i < poses.size(); ++i) {
    if (!poses[i].topRows<3>().allFinite()) {
      error = (folder / "images.txt").string() + ": pose of view " + std::to_string(i) +
              " is not finite; not written";
      return false;
    }
  }

  const std::string cameras_path = (folder / "cameras.txt").string();
  std::ofstream cameras;
  if (!open(cameras, cameras_path, error)) return false;
  cameras << "# Camera list with one line of data per camera:\n"
          << "#   CAMERA_ID, MODEL, WIDTH, HEIGHT, PARAMS[]\n"
          << "# Number of cameras: 1\n"
          << "1 PINHOLE " << width << ' ' << height << ' ' << intrinsics.fx << ' '
          << intrinsics.fy << ' ' << intrinsics.cx + 0.5 << ' ' << intrinsics.cy + 0.5 << '\n';
  if (!finish(cameras, cameras_path, error)) return false;

  const std::string images_path = (folder / "images.txt").string();
  std::ofstream images;
  if (!open(images, images_path, error)) return false;
  images << "# Image list with two lines of data per image:\n"
         << "#   IMAGE_ID, QW, QX, QY, QZ, TX, TY, TZ, CAMERA_ID, NAME\n"
         << "#   POINTS2D[] as (X, Y, POINT3D_ID)\n"
         << "# Number of images: " << poses.size() << ", mean observations per image: 0\n";
  for (size_t i = 0; i < poses.size(); ++i) {
    const Rigid3d cam_from_world = nearest_rigid(poses[i]);
    Eigen::Quaterniond q(cam_from_world.rotation);
    q.normalize();
    if (q.w() < 0) q.coeffs() *= -1;  // one of the two signs, as COLMAP writes them
    const Eigen::Vector3d& t = cam_from_world.translation;
    const std::string name = i < image_names.size() ? image_names[i] : "";
    images << i + 1 << ' ' << q.w() << ' ' << q.x() << ' ' << q.y() << ' ' << q.z() << ' '
           << t(0) << ' ' << t(1) << ' ' << t(2) << " 1 " << name << "\n\n";
  }
  if (!finish(images, images_path, error)) return false;

  const std::string points_path = (folder / "points3D.txt").string();
  std::ofstream points;
  if (!open(points, points_path, error)) return false;
  points << "# 3D point list with one line of data per point:\n"
         << "#   POINT3D_ID, X, Y, Z, R, G, B, ERROR, TRACK[] as (IMAGE_ID, POINT2D_IDX)\n"
         << "# Number of points: 0, mean track length: 0\n";
  return finish(points, points_path, error);
}

}  // namespace velunor
