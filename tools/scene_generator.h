#pragma once
// Synthetic scenes with known truth: mesh, photographs, perturbed poses and the truth.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "camera/intrinsics.h"
#include "camera/poses.h"
#include "tools/rasterizer.h"

namespace velunor {

// What the photographs show: the blob (or a given mesh), or a building front.
enum class SceneShape { blob, facade };

struct SceneOptions {
  std::string out_dir;    // scene folder; data/ and truth/ are made inside it
  std::string mesh_path;  // OBJ/OFF/PLY to use instead of the procedural blob, or empty
  int vertices = 40000;   // vertex count of the procedural blob (approximate)
  int views = 12;
  int width = 640, height = 480;
  double rot_noise_deg = 0.5;  // rotation of each start pose away from the truth, degrees
  double trans_noise = 0.005;  // translation of each start pose away from the truth, mesh units
  unsigned seed = 1;
  int iter_max = 3, iter_max_T = 20;
  double shading = 0.15;       // strength of the Lambert term in the photographs
  double noise = 1.5 / 255.0;  // Gaussian pixel noise, standard deviation in 0..1
  double exposure = 0.0;       // per-view gain spread: gains drawn in [1 - A, 1 + A]
  // How far the scene is from the clean default; the defaults make the scenes of before.
  SceneShape shape = SceneShape::blob;  // facade: make_facade_mesh, cameras on arc_poses
  bool textured_background = false;  // a backdrop (sky sphere, ground) not in the mesh
  double partial = 1.0;    // the mesh keeps the central part of this extent (0, 1]
  double spurious = 0.0;   // height of a bulge of the mesh the photos lack, of the object size
  double vignetting = 0.0;  // photographs darken by 1 - A (r / r_corner)^2, A in [0, 1)
  // Native photographs as JPEG data (in the colorN.png files, which the run reads by
  // content) of this quality, else PNG. COLMAP projects have their own setting.
  bool jpeg = false;
  int jpeg_quality = 92;
  // Texture finer than the mesh (blob or --mesh, whole, no bulge). texture_detail K > 0: the
  // photographs show the mesh with every face split 1-to-4 K times, the true colours taken at
  // the fine vertices; coarse_faces N > 0: the mesh written is the object simplified to about
  // N faces, the photographs show the full object. Either way truth/fine_mesh.ply holds what
  // the photographs show.
  int texture_detail = 0;
  int coarse_faces = 0;
};

// Object size (largest bounding-box side) of generated scenes, mesh units (metres).
inline constexpr double kSceneObjectSize = 0.6;
// How far a vertex may lie behind the rendered surface and still count as seen, mesh units.
inline constexpr double kSeenTolerance = 0.01;
// The run ignores vertices this close to the image border, pixels.
inline constexpr int kBorderMargin = 10;
// What the photographs show where there is no object, RGB 0..1.
inline const Eigen::Vector3d kSceneBackground(0.15, 0.15, 0.15);
// Most 1-to-4 splits of --texture-detail: 4^6 triangles per face is already past any photo.
inline constexpr int kMaxTextureDetail = 6;
// Most triangles a subdivided scene's photographs may show (about 2 GB of mesh and colours).
inline constexpr double kMaxFineTriangles = 2e7;

// Empty when the options make a scene; else what is wrong.
std::string scene_options_problem(const SceneOptions& options);

// The scene's mesh in mesh units, centred at the origin with largest side kSceneObjectSize:
// options.mesh_path's, or the procedural blob when that is empty.
bool load_scene_mesh(const SceneOptions& options, Eigen::MatrixXd& V, Eigen::MatrixXi& F,
                     std::string& error);

// The 4 x 4 pose [R | t] with last row 0 0 0 1.
Eigen::Matrix4d make_pose(const Eigen::Matrix3d& R, const Eigen::Vector3d& t);

// The mesh-to-camera pose of a camera at `centre` (mesh frame, not the origin) looking at the
// origin, its image rows running along the mesh's down (-y) made normal to the axis.
Eigen::Matrix4d look_at_origin(const Eigen::Vector3d& centre);

// Views of the façade: `views` cameras on an arc in front of it (+z side), from -35 to +35
// degrees of azimuth about the mesh y axis, a little above it with slightly varying
// elevation, at `distance` from the origin and looking at it. Mesh-to-camera poses.
Poses arc_poses(int views, double distance);

// `views` cameras on an orbit around the origin looking at it, at `distance`, spread over 360
// degrees of azimuth (about the mesh y axis) with varying elevation. Mesh-to-camera poses.
Poses orbit_poses(int views, double distance);

// The camera distance at which a mesh of bounding radius `radius` (about the origin) stays
// inside an image of `width` x `height` with pinhole focal length `focal` and a margin; at
// least 1.
double orbit_distance(double radius, double focal, int width, int height);

// Left-multiplies `pose` by a rotation of `rot_deg` degrees about a random axis and a
// translation of length `trans` in a random direction (camera frame) drawn from `seed`.
Eigen::Matrix4d perturb_pose(const Eigen::Matrix4d& pose, double rot_deg, double trans,
                             unsigned seed);

// The start pose of `view`: its true mesh-to-camera pose perturbed by the options' noise, drawn
// from the seed and the view's index.
Eigen::Matrix4d start_pose(const Eigen::Matrix4d& truth_cam_from_mesh, const SceneOptions& options,
                           int view);

// Seeds of the exposure gains and of a view's pixel noise: every format of a scene draws the
// same ones, so that equal settings give equal photographs. The tie points' seed is apart, so
// that their draws change nothing else.
unsigned exposure_seed(const SceneOptions& options);
unsigned photo_noise_seed(const SceneOptions& options, int view);
unsigned tie_point_seed(const SceneOptions& options);

// The intrinsics fx, fy, cx, cy that scenes of the given image size use.
Intrinsics scene_intrinsics(int width, int height);

// Per view and channel (rows: views; columns: red, green, blue) the gain a photograph is
// taken with: a view-wide exposure in [1 - spread, 1 + spread] times a colour cast in
// [1 - spread / 2, 1 + spread / 2], drawn from `seed`, then scaled per channel so that the
// gains' geometric mean over the views is 1 (the true colours are those of the mean
// exposure). All ones when spread is 0.
Eigen::MatrixXd exposure_gains(int views, double spread, unsigned seed);

// Adds Gaussian noise of standard deviation `sigma` (seeded by `seed`) to `bgr` (CV_32FC3,
// 0..1) and rounds it to an 8-bit BGR image.
cv::Mat to_noisy_8bit(const cv::Mat& bgr, double sigma, unsigned seed);

// Writes `image` with OpenCV's encoder of the path's extension and `params`; false, with the
// path in `error`, when it cannot.
bool write_photo(const std::string& path, const cv::Mat& image, const std::vector<int>& params,
                 std::string& error);

// Writes `image` as JPEG data of `quality` to `path` whatever its extension.
bool write_jpeg_photo(const std::string& path, const cv::Mat& image, int quality,
                      std::string& error);

// Generates the whole scene under options.out_dir. Progress goes to standard error.
bool generate_scene(const SceneOptions& options, std::string& error);

}  // namespace velunor
