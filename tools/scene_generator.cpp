/*
 * Turns a set of options into a scene folder holding a mesh, start poses, photographs and the
 * truth about them. generate_scene drives the work: it checks the options, builds the content,
 * places cameras and backdrop, writes mesh and pose files, then renders the views in parallel and
 * merges what they saw. The order matters, because the camera distance comes from the content's
 * size and the backdrop needs the camera centres. Random draws here come from generators local to
 * a call and seeded from options.seed, with the view's index added for per-view noise, so thread
 * scheduling does not change the result.
 */
#include "tools/scene_generator.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <vector>

#include "camera/frames.h"
#include "io/mesh_reader.h"
#include "io/pose_file.h"
#include "io/exposure_file.h"
#include "tools/backdrop.h"
#include "tools/procedural_mesh.h"
#include "tools/scene_cameras.h"
#include "tools/scene_content.h"
#include "tools/scene_io.h"

namespace velunor {
namespace {

// Three independent normal draws have no preferred direction, so normalising them gives a uniform
// direction on the sphere; normalised uniform draws from a cube would crowd towards its corners. A
// vector too short to normalise reliably becomes the x axis.
Eigen::Vector3d random_unit(std::mt19937& rng) {
  std::normal_distribution<double> normal(0.0, 1.0);
  Eigen::Vector3d d(normal(rng), normal(rng), normal(rng));
  return d.norm() < 1e-12 ? Eigen::Vector3d::UnitX() : d.normalized();
}

}  // namespace

bool load_scene_mesh(const SceneOptions& options, Eigen::MatrixXd& V, Eigen::MatrixXi& F,
                     std::string& error) {
  if (options.mesh_path.empty()) {
    make_blob_mesh(options.vertices, options.seed, kSceneObjectSize, V, F);
    return true;
  }
  if (!read_triangle_mesh(options.mesh_path, V, F, error)) return false;
  // A file can be read without error and still hold no faces, as a point cloud does, so this is
  // checked before the size is normalised.
  if (V.rows() == 0 || F.rows() == 0) {
    error = options.mesh_path + ": the mesh has no triangles";
    return false;
  }
  normalize_mesh(V, kSceneObjectSize);
  return true;
}

Eigen::Matrix4d make_pose(const Eigen::Matrix3d& R, const Eigen::Vector3d& t) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.topLeftCorner<3, 3>() = R;
  pose.topRightCorner<3, 1>() = t;
  return pose;
}

// The rows of R are the camera's axes in the mesh frame. For centre (0, 0, 2), z is (0, 0, -1), y
// is (0, -1, 0) and x is (1, 0, 0); the translation is then (0, 0, 2), which puts the origin on
// the optical axis at depth 2. The centre must not lie on the mesh's y axis, where nothing of
// `down` is left once its part along z is removed.
Eigen::Matrix4d look_at_origin(const Eigen::Vector3d& centre) {
  const Eigen::Vector3d z = -centre.normalized();
  // Image rows run downwards, so the camera's y is the mesh's down direction made normal to z.
  const Eigen::Vector3d down = -Eigen::Vector3d::UnitY();
  const Eigen::Vector3d y = (down - down.dot(z) * z).normalized();
  const Eigen::Vector3d x = y.cross(z);
  Eigen::Matrix3d R;
  R.row(0) = x.transpose();
  R.row(1) = y.transpose();
  R.row(2) = z.transpose();
  return make_pose(R, -R * centre);
}

Poses orbit_poses(int views, double distance) {
  Poses poses;
  for (int i = 0; i < views; ++i) {
    // Dividing by `views` rather than views - 1 keeps the last camera from repeating the first: 4
    // views stand at 0, 90, 180 and 270 degrees.
    const double azimuth = 2.0 * EIGEN_PI * i / views;
    // Elevation stays between -0.25 and 0.45 radians, well away from the poles where
    // look_at_origin has no down direction.
    const double elevation = 0.1 + 0.35 * std::sin(2.3 * azimuth + 0.4);
    const Eigen::Vector3d centre =
        distance * Eigen::Vector3d(std::cos(elevation) * std::cos(azimuth), std::sin(elevation),
                                   std::cos(elevation) * std::sin(azimuth));
    poses.push_back(look_at_origin(centre));
  }
  return poses;
}

Poses arc_poses(int views, double distance) {
  Poses poses;
  for (int i = 0; i < views; ++i) {
    // Unlike the orbit, the arc includes both ends: 3 views stand at -35, 0 and +35 degrees. A
    // single view takes the middle, which also avoids dividing by zero.
    const double a = views > 1 ? static_cast<double>(i) / (views - 1) : 0.5;
    const double azimuth = (-35.0 + 70.0 * a) * EIGEN_PI / 180.0;
    const double elevation = 0.12 + 0.08 * std::sin(2.3 * i + 0.4);
    const Eigen::Vector3d centre =
        distance * Eigen::Vector3d(std::cos(elevation) * std::sin(azimuth), std::sin(elevation),
                                   std::cos(elevation) * std::cos(azimuth));
    poses.push_back(look_at_origin(centre));
  }
  return poses;
}

// The object's bounding sphere must touch the viewing cone from inside, hence the sine and not the
// tangent. For 640 x 480 and focal 525 the limit is 240 - 20 = 220 pixels, the sine of the half
// angle about 0.386, and a radius of 0.5 gives a distance of about 1.29. Where the shorter side is
// 40 pixels or less the margin uses up the half image, so the limit is held at 1 pixel.
double orbit_distance(double radius, double focal, int width, int height) {
  const double limit = 0.5 * std::min(width, height) - 2.0 * kBorderMargin;
  const double half_angle = std::atan(std::max(limit, 1.0) / focal);
  return std::max(1.0, radius / std::sin(half_angle));
}

Eigen::Matrix4d perturb_pose(const Eigen::Matrix4d& pose, double rot_deg, double trans,
                             unsigned seed) {
  std::mt19937 rng(seed);
  const Eigen::Vector3d axis = random_unit(rng);
  const Eigen::Vector3d direction = random_unit(rng);
  const Eigen::Matrix3d R = Eigen::AngleAxisd(rot_deg * EIGEN_PI / 180.0, axis).toRotationMatrix();
  // Multiplying on the left applies the noise after the mesh-to-camera transform, so it turns the
  // scene about the camera's centre and not about the mesh's origin. The angle and the length are
  // exactly the given ones; only the directions are random.
  return make_pose(R, trans * direction) * pose;
}

Intrinsics scene_intrinsics(int width, int height) {
  // The focal length scales with the width alone, so 320 pixels give 262.5 and the horizontal
  // field of view stays the same at every size. The principal point is the middle of an image
  // whose pixel centres have whole coordinates: 319.5 for a width of 640.
  const double focal = 525.0 / 640.0 * width;
  return {focal, focal, 0.5 * (width - 1), 0.5 * (height - 1)};
}

Eigen::MatrixXd exposure_gains(int views, double spread, unsigned seed) {
  Eigen::MatrixXd gains = Eigen::MatrixXd::Ones(views, 3);
  // The negated comparison also sends a NaN spread to the all-ones result.
  if (views < 1 || !(spread > 0.0)) return gains;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < views; ++i) {
    const double exposure = 1.0 + spread * unit(rng);
    for (int c = 0; c < 3; ++c) gains(i, c) = exposure * (1.0 + 0.5 * spread * unit(rng));
  }
  // Dividing by the exponential of the mean logarithm is dividing by the geometric mean. Gains of
  // 1.2 and 0.8 have a mean of about 0.98 and become about 1.225 and 0.816, so a final gain can
  // leave the range it was drawn from. With one view every gain comes back to 1. The logarithm
  // needs positive gains, which a spread below 1 ensures.
  for (int c = 0; c < 3; ++c) {
    const double log_mean = gains.col(c).array().log().mean();
    gains.col(c) *= std::exp(-log_mean);
  }
  return gains;
}

cv::Mat to_noisy_8bit(const cv::Mat& bgr, double sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, static_cast<float>(std::max(sigma, 0.0)));
  cv::Mat out(bgr.rows, bgr.cols, CV_8UC3);
  for (int y = 0; y < bgr.rows; ++y) {
    const float* in = bgr.ptr<float>(y);
    unsigned char* o = out.ptr<unsigned char>(y);
    for (int k = 0; k < 3 * bgr.cols; ++k) {
      const float value = in[k] + (sigma > 0.0 ? noise(rng) : 0.0f);
      // Clamping comes before the conversion because a value outside 0..255 would not fit the
      // byte: 1.1 becomes 255, and 0.5 gives 127.5, which rounds to 128.
      o[k] = static_cast<unsigned char>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
    }
  }
  return out;
}

Eigen::Matrix4d start_pose(const Eigen::Matrix4d& truth_cam_from_mesh, const SceneOptions& options,
                           int view) {
  return perturb_pose(truth_cam_from_mesh, options.rot_noise_deg, options.trans_noise,
                      options.seed * 7919u + static_cast<unsigned>(view));
}

// Unsigned arithmetic wraps around on overflow, so large seeds are well defined here and in the
// other seed functions.
unsigned exposure_seed(const SceneOptions& options) {
  return options.seed * 2654435761u + 12345u;
}

unsigned photo_noise_seed(const SceneOptions& options, int view) {
  return options.seed * 104729u + static_cast<unsigned>(view);
}

unsigned tie_point_seed(const SceneOptions& options) { return options.seed * 7919u + 777u; }

// Reports the first problem it meets. The range checks on fractions are written as negated
// conditions so that NaN, which fails every comparison, is refused too.
std::string scene_options_problem(const SceneOptions& options) {
  if (options.views < 1 || options.width < 32 || options.height < 32 || options.vertices < 34)
    return "generate: need at least 1 view, 34 vertices and an image of 32 x 32 pixels";
  if (options.shape == SceneShape::facade && !options.mesh_path.empty())
    return "generate: the facade shape makes its own mesh; --mesh is for the blob shape";
  if (!(options.partial > 0.0 && options.partial <= 1.0))
    return "generate: --partial must be above 0 and at most 1";
  if (!(options.spurious >= 0.0 && options.spurious <= 1.0))
    return "generate: --spurious must be 0 to 1";
  if (!(options.vignetting >= 0.0 && options.vignetting < 1.0))
    return "generate: --vignetting must be at least 0 and below 1";
  if (options.jpeg_quality < 0 || options.jpeg_quality > 100)
    return "generate: the JPEG quality must be 0 to 100";
  if (options.texture_detail < 0 || options.texture_detail > kMaxTextureDetail)
    return "generate: --texture-detail must be 0 to " + std::to_string(kMaxTextureDetail);
  if (options.coarse_faces < 0) return "generate: --coarse-faces must be at least 0";
  // make_scene_content returns as soon as it has put in the fine surface, before it looks at
  // partial or spurious, so those combinations are refused here and not silently ignored.
  if (options.texture_detail > 0 || options.coarse_faces > 0) {
    if (options.texture_detail > 0 && options.coarse_faces > 0)
      return "generate: --texture-detail and --coarse-faces are two ways to the same end; give one";
    if (options.shape != SceneShape::blob || options.partial < 1.0 || options.spurious > 0.0)
      return "generate: --texture-detail and --coarse-faces take the blob or --mesh, whole "
             "(no --shape facade, --partial or --spurious)";
  }
  return "";
}

bool write_photo(const std::string& path, const cv::Mat& image, const std::vector<int>& params,
                 std::string& error) {
  bool written = false;
  // The encoder can report failure by returning false or by throwing; the empty handler leaves
  // `written` false, so both end in the same message.
  try {
    written = cv::imwrite(path, image, params);
  } catch (const cv::Exception&) {
  }
  if (!written) error = path + ": cannot write the image";
  return written;
}

bool write_jpeg_photo(const std::string& path, const cv::Mat& image, int quality,
                      std::string& error) {
  // Encoding goes through memory because imwrite chooses the format from the extension, while
  // generate_scene passes a path ending in .png.
  std::vector<unsigned char> bytes;
  bool encoded = false;
  try {
    encoded = cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
  } catch (const cv::Exception&) {
  }
  std::ofstream out(path, std::ios::binary);
  if (encoded && out)
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late failure such as a full disk shows in the stream's state
  // before it is tested below.
  if (encoded && out) out.close();
  if (!encoded || !out) {
    error = path + ": cannot write the image";
    return false;
  }
  return true;
}

// Options and mesh are checked before any folder is made. A later failure returns at once and
// leaves the files already written in place.
bool generate_scene(const SceneOptions& options, std::string& error) {
  error = scene_options_problem(options);
  if (!error.empty()) return false;
  SceneContent content;
  if (!make_scene_content(options, content, error)) return false;
  namespace fs = std::filesystem;
  const fs::path root(options.out_dir), data = root / "data", truth = root / "truth";
  std::error_code ec;
  fs::create_directories(data, ec);
  if (!ec) fs::create_directories(truth, ec);
  if (ec) {
    error = options.out_dir + ": cannot create the scene folders (" + ec.message() + ")";
    return false;
  }

  const Intrinsics K = scene_intrinsics(options.width, options.height);
  const std::string bad_intrinsics = intrinsics_problem(K);
  if (!bad_intrinsics.empty()) {
    error = "generate: " + bad_intrinsics;
    return false;
  }
  double distance = 0.0;
  const Poses truth_cam_from_mesh = scene_truth_poses(
      options, content, {pinhole_camera(K, options.width, options.height)}, distance);
  // Must come after the poses, whose lowest camera bounds the ground's height, and before the
  // first render_photo, which draws the backdrop.
  place_backdrop(options, truth_cam_from_mesh, distance, content);
  // This refers to the written mesh inside `content`, which can differ from the photographed
  // object, so `content` must not change from here on.
  const Eigen::MatrixXd& V = content.mesh_V();
  std::cerr << "scene: " << V.rows() << " vertices, " << content.mesh_F().rows()
            << " triangles, " << options.views << " views at distance " << distance << "\n";

  Poses truth_file_poses, start_file_poses;
  for (int i = 0; i < options.views; ++i) {
    truth_file_poses.push_back(file_pose_from_cam_from_mesh(truth_cam_from_mesh[i]));
    start_file_poses.push_back(
        file_pose_from_cam_from_mesh(start_pose(truth_cam_from_mesh[i], options, i)));
  }
  // The chain stops at the first writer that fails, so `error` keeps that writer's message.
  if (!write_obj((data / "out.obj").string(), V, content.mesh_F(), error) ||
      !write_pose_file(start_file_poses, (data / "pose.txt").string(), error) ||
      !write_pose_file(truth_file_poses, (truth / "true_poses.txt").string(), error) ||
      !write_rgb_ply((truth / "true_colors.ply").string(), V, content.mesh_F(), content.mesh_C(),
                     error) ||
      !write_run_config((data / "init_velunor.txt").string(), "./data/out.obj", "./data/pose.txt",
                        "./out", options.iter_max, options.iter_max_T, K, error))
    return false;
  if (content.fine_truth) {
    if (!write_rgb_ply((truth / "fine_mesh.ply").string(), content.V, content.F, content.C, error))
      return false;
    std::cerr << "scene: the photographs show " << content.F.rows() << " triangles, the mesh "
              << content.mesh_F().rows();
    if (options.coarse_faces > 0)
      std::cerr << "; its vertices lie " << content.gap_mean << " from the photographed surface "
                << "on average, " << content.gap_max << " at most";
    std::cerr << "\n";
  }

  // Drawn for all views at once, since the scaling to a mean of 1 needs the whole table. Its
  // columns run red, green, blue, so the loop below reads them backwards for the BGR image.
  const Eigen::MatrixXd gains =
      exposure_gains(options.views, options.exposure, exposure_seed(options));
  if (options.exposure > 0.0 &&
      !write_exposure_gains((truth / "exposure_gains.txt").string(), gains, error))
    return false;

  // Sized before the parallel loop so that each iteration writes only its own element and needs no
  // lock.
  std::vector<VertexFlags> seen(options.views);
  std::vector<std::string> failures(options.views);
#pragma omp parallel
  {
    std::vector<RasterVertex> projected;  // reused: fresh pages for a large mesh are slow
#pragma omp for schedule(dynamic)
    for (int i = 0; i < options.views; ++i) {
      const PinholeCamera camera{truth_cam_from_mesh[i], K, options.width, options.height};
      cv::Mat bgr, depth;
      render_photo(content, camera, options.shading, projected, bgr, depth);
      // Has to follow render_photo for the same view directly: it reads that call's depth and,
      // when the mesh is the object, its projected vertices too.
      seen[i] = seen_mesh_vertices(content, camera, depth, kBorderMargin, projected);
      // The camera's exposure and white balance scale everything it records, the background
      // too; what a channel cannot hold clips, as on a sensor.
      if (options.exposure > 0.0)
        bgr = bgr.mul(cv::Scalar(gains(i, 2), gains(i, 1), gains(i, 0)));
      // Darkening comes before the noise, so the noise is as strong in the corners as in the
      // middle.
      apply_vignetting(bgr, options.vignetting);
      const cv::Mat image = to_noisy_8bit(bgr, options.noise, photo_noise_seed(options, i));
      const std::string path = (data / ("color" + std::to_string(i) + ".png")).string();
      if (options.jpeg)
        write_jpeg_photo(path, image, options.jpeg_quality, failures[i]);
      else
        write_photo(path, image, {}, failures[i]);
    }
  }
  // A parallel loop cannot be left by a return, so failures are collected and the one with the
  // lowest view index is reported, whichever thread finished first.
  for (const std::string& failure : failures)
    if (!failure.empty()) {
      error = failure;
      return false;
    }
  const VertexFlags any = seen_by_any(seen, static_cast<std::size_t>(V.rows()));
  if (!write_vertex_flags((truth / "seen_vertices.txt").string(), any, error)) return false;
  std::cerr << "scene: " << std::count(any.begin(), any.end(), true) << " of " << V.rows()
            << " vertices seen; written to " << options.out_dir << "\n";
  return true;
}

}  // namespace velunor
