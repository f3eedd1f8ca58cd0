/*
 * Writes a complete synthetic input for the program: a wavy mesh patch, camera poses, one image
 * per view and, if asked, a configuration file. Everything is computed from the options by fixed
 * formulas, so equal options give the same scene. The configuration names its files relative to
 * the scene folder, which therefore has to be the working directory of a run that uses it.
 */
#include "helpers/tiny_scene.h"

#include <cmath>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

namespace velunor::test {

void write_tiny_scene(const ScratchDir& dir, const TinySceneOptions& o) {
  std::filesystem::create_directories(dir.file("data"));

  // The program shifts the mesh by (-1.5, -1.5, 0.5) before a file pose applies, so a patch
  // around (1.5, 1.5, 0.5) stands 1 unit in front of a camera with the identity file pose.
  std::ostringstream obj;
  // 17 significant digits let a double survive the trip through text unchanged.
  obj.precision(17);
  const int g = o.grid;
  for (int r = 0; r < g; ++r)
    for (int c = 0; c < g; ++c) {
      // `grid` must be at least 2, or g - 1 is zero here.
      const double x = -0.2 + 0.4 * c / (g - 1), y = -0.15 + 0.3 * r / (g - 1);
      const double z = 0.03 * std::sin(9 * x) * std::cos(7 * y);
      obj << "v " << x + 1.5 << ' ' << y + 1.5 << ' ' << z + 0.5 << '\n';
    }
  for (int r = 0; r + 1 < g; ++r)
    for (int c = 0; c + 1 < g; ++c) {
      // With g = 24, r = 1 and c = 0 this is vertex 25; its neighbour in the row is 26 and the one
      // in the next row is 49.
      const int i = r * g + c + 1;  // OBJ counts from 1
      obj << "f " << i << ' ' << i + 1 << ' ' << i + g << '\n';
      obj << "f " << i + 1 << ' ' << i + g + 1 << ' ' << i + g << '\n';
    }
  dir.write("data/out.obj", obj.str());

  std::ostringstream pose;
  // The view count comes first, then for each view its image name and a 3x4 pose; view 1 is
  // shifted by (0.01, -0.005, 0).
  pose << o.views << '\n';
  for (int v = 0; v < o.views; ++v) {
    // Small sideways offsets keep every view's picture of the patch different.
    pose << "color" << v << ".png\n"
         << "1 0 0 " << 0.01 * v << "\n0 1 0 " << -0.005 * v << "\n0 0 1 0\n";
  }
  dir.write("data/pose.txt", pose.str());

  cv::Mat image(o.height, o.width, CV_8UC3);
  for (int v = 0; v < o.views; ++v) {
    for (int r = 0; r < o.height; ++r)
      for (int c = 0; c < o.width; ++c) {
        // `a` stays within -1 and 1, so the first two channels stay within 28 to 228 and 38 to 218
        // and the casts cannot wrap. Adding v shifts the pattern from view to view.
        const double a = std::sin(0.21 * c + v) * std::cos(0.17 * r);
        image.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(128 + 100 * a),
                                              static_cast<uchar>(128 - 90 * a),
                                              static_cast<uchar>((c * 3 + r * 5) % 256));
      }
    cv::imwrite(dir.file("data/color" + std::to_string(v) + ".png"), image);
  }

  if (o.write_config) {
    std::ostringstream cfg;
    // At the default 160 x 120 the focal length is 144 and the principal point (80, 60).
    const double f = 0.9 * o.width;
    cfg << "./data/out.obj ./data/pose.txt ./out " << o.iter_max << ' ' << o.iter_max_T << ' '
        << f << ' ' << f << ' ' << o.width / 2.0 << ' ' << o.height / 2.0 << '\n';
    dir.write("data/init_velunor.txt", cfg.str());
  }
}

TinySceneOptions smallest_scene() {
  // The fields not set below keep their defaults, so there are still two views and a configuration
  // file.
  TinySceneOptions o;
  o.width = 64;
  o.height = 48;
  o.grid = 12;
  o.iter_max = 1;
  o.iter_max_T = 3;
  return o;
}

}  // namespace velunor::test
