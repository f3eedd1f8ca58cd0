#include "io/colmap_model.h"

#include <Eigen/Geometry>
#include <filesystem>

#include "camera/rigid3.h"
#include "io/text_file_writer.h"

namespace velunor {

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

  const auto write_cameras = [&](std::ostream& cameras) {
    cameras << "# Camera list with one line of data per camera:\n"
            << "#   CAMERA_ID, MODEL, WIDTH, HEIGHT, PARAMS[]\n"
            << "# Number of cameras: 1\n"
            << "1 PINHOLE " << width << ' ' << height << ' ' << intrinsics.fx << ' '
            << intrinsics.fy << ' ' << intrinsics.cx + 0.5 << ' ' << intrinsics.cy + 0.5 << '\n';
  };
  if (!write_text_file((folder / "cameras.txt").string(), write_cameras, error)) return false;

  const auto write_images = [&](std::ostream& images) {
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
      images << i + 1 << ' ' << q.w() << ' ' << q.x() << ' ' << q.y() << ' ' << q.z() << ' ' << t(0)
             << ' ' << t(1) << ' ' << t(2) << " 1 " << name << "\n\n";
    }
  };
  if (!write_text_file((folder / "images.txt").string(), write_images, error)) return false;

  const auto write_points = [](std::ostream& points) {
    points << "# 3D point list with one line of data per point:\n"
           << "#   POINT3D_ID, X, Y, Z, R, G, B, ERROR, TRACK[] as (IMAGE_ID, POINT2D_IDX)\n"
           << "# Number of points: 0, mean track length: 0\n";
  };
  return write_text_file((folder / "points3D.txt").string(), write_points, error);
}

}  // namespace velunor
