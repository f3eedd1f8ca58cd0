/*
 * Exports cameras, image poses and coloured points as cameras.txt, images.txt and points3D.txt, in
 * that order. The longer overload does the writing: it looks at every pose before touching a file,
 * then gives write_text_file one lambda per file and stops at the first failure, leaving in place
 * what was already written. The shorter overload turns a list of poses that share one pinhole into
 * those inputs and passes no points, so its points3D.txt holds only the header lines.
 */
#include "io/colmap_model.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "camera/rigid3.h"
#include "io/text_file_writer.h"

namespace velunor {

bool write_colmap_model(const std::string& dir, const std::vector<Camera>& cameras,
                        const std::vector<ColmapExportImage>& images,
                        const Eigen::MatrixXd& points, const Eigen::MatrixXd& rgb,
                        const VertexFlags& seen, std::string& error) {
  const std::filesystem::path folder(dir);
  for (const ColmapExportImage& image : images) {
    if (!image.cam_from_world.topRows<3>().allFinite()) {
      error = (folder / "images.txt").string() + ": pose of image " + std::to_string(image.id) +
              " (" + image.name + ") is not finite; not written";
      return false;
    }
  }

  const auto write_cameras = [&](std::ostream& out) {
    out << "# Camera list with one line of data per camera:\n"
        << "#   CAMERA_ID, MODEL, WIDTH, HEIGHT, PARAMS[]\n"
        << "# Number of cameras: " << cameras.size() << "\n";
    for (const Camera& camera : cameras) {
      out << camera.id << ' ' << camera_model_name(camera.model) << ' ' << camera.width << ' '
          << camera.height;
      for (double p : camera.params) out << ' ' << p;
      out << '\n';
    }
  };
  if (!write_text_file((folder / "cameras.txt").string(), write_cameras, error)) return false;

  const auto write_images = [&](std::ostream& out) {
    out << "# Image list with two lines of data per image:\n"
        << "#   IMAGE_ID, QW, QX, QY, QZ, TX, TY, TZ, CAMERA_ID, NAME\n"
        << "#   POINTS2D[] as (X, Y, POINT3D_ID)\n"
        << "# Number of images: " << images.size() << ", mean observations per image: 0\n";
    for (const ColmapExportImage& image : images) {
      const Rigid3d cam_from_world = nearest_rigid(image.cam_from_world);
      Eigen::Quaterniond q(cam_from_world.rotation);
      q.normalize();
      // q and -q are the same rotation, so flipping all four numbers changes only the form: (-0.5,
      // 0.5, 0.5, 0.5) is written as 0.5 -0.5 -0.5 -0.5.
      if (q.w() < 0) q.coeffs() *= -1;  // one of the two signs, as COLMAP writes them
      const Eigen::Vector3d& t = cam_from_world.translation;
      // The second newline is the image's empty line of 2D points. Without it a reader that takes
      // lines in pairs would use the next image's line as this one's points.
      out << image.id << ' ' << q.w() << ' ' << q.x() << ' ' << q.y() << ' ' << q.z() << ' '
          << t(0) << ' ' << t(1) << ' ' << t(2) << ' ' << image.camera_id << ' ' << image.name
          << "\n\n";
    }
  };
  if (!write_text_file((folder / "images.txt").string(), write_images, error)) return false;

  // Vertices beyond the shorter of the two are left out, so flags and points may differ in length,
  // and either one being empty gives no points.
  const Eigen::Index n = std::min<Eigen::Index>(points.rows(), static_cast<Eigen::Index>(seen.size()));
  const auto write_points = [&](std::ostream& out) {
    long long count = 0;
    // The header states the number of points before they are written, so this pass must use the
    // same test as the loop below.
    for (Eigen::Index k = 0; k < n; ++k) count += seen[static_cast<std::size_t>(k)] ? 1 : 0;
    out << "# 3D point list with one line of data per point:\n"
        << "#   POINT3D_ID, X, Y, Z, R, G, B, ERROR, TRACK[] as (IMAGE_ID, POINT2D_IDX)\n"
        << "# Number of points: " << count << ", mean track length: 0\n";
    for (Eigen::Index k = 0; k < n; ++k) {
      if (!seen[static_cast<std::size_t>(k)]) continue;
      // Ids follow the vertex, not the output line: with vertices 0 and 2 seen, the ids are 1 and
      // 3.
      out << k + 1 << ' ' << points(k, 0) << ' ' << points(k, 1) << ' ' << points(k, 2);
      for (int c = 0; c < 3; ++c) {
        // A vertex without a row in `rgb` comes out black. Values are clamped before scaling, so
        // 1.2 gives 255, and 0.5 gives 127.5, rounded to 128.
        const double v = k < rgb.rows() ? rgb(k, c) : 0.0;
        out << ' ' << static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
      }
      out << " 0\n";
    }
  };
  return write_text_file((folder / "points3D.txt").string(), write_points, error);
}

bool write_colmap_model(const std::string& dir, const Poses& poses,
                        const std::vector<std::string>& image_names, const Intrinsics& intrinsics,
                        int width, int height, std::string& error) {
  std::vector<Camera> cameras;
  if (!poses.empty())
    cameras.push_back({1, CameraModel::pinhole, width, height,
                       {intrinsics.fx, intrinsics.fy, intrinsics.cx + 0.5, intrinsics.cy + 0.5}});
  std::vector<ColmapExportImage> images;
  for (size_t i = 0; i < poses.size(); ++i)
    images.push_back({static_cast<int>(i) + 1, 1, i < image_names.size() ? image_names[i] : "",
                      poses[i]});
  // The empty flags make the point count zero.
  return write_colmap_model(dir, cameras, images, Eigen::MatrixXd(), Eigen::MatrixXd(),
                            VertexFlags(), error);
}

}  // namespace velunor
