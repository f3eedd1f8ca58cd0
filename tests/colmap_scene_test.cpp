// Tests of the scene tool's COLMAP projects: cameras, text model, generator and evaluation,
// and that real COLMAP reads what it writes.
#include "tools/colmap_scene.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <sstream>
#include <tuple>

#include "camera/camera_model.h"
#include "camera/frames.h"
#include "helpers/colmap_reader.h"
#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "image/sample_bilinear.h"
#include "io/colmap_reader.h"
#include "io/mesh_reader.h"
#include "tools/colmap_evaluate.h"
#include "tools/colmap_scene_info.h"
#include "tools/colmap_text.h"
#include "tools/lens_render.h"
#include "tools/procedural_mesh.h"
#include "tools/rasterizer.h"
#include "tools/scene_cameras.h"
#include "tools/scene_io.h"

namespace velunor {
namespace {

namespace fs = std::filesystem;
using test::max_abs_diff;
using test::ScratchDir;

// The fields not set here keep their defaults, so two calls with different folders describe the
// same scene, and the tests that compare two projects file by file rely on this. With the default
// three cameras, four views also make the camera assignment wrap round: the fourth view takes
// camera 1 again.
SceneOptions small_scene(const std::string& out_dir) {
  SceneOptions o;
  o.out_dir = out_dir;
  o.vertices = 300;
  o.views = 4;
  o.width = 160;
  o.height = 120;
  return o;
}

// Options under which a project must hold the native scene's photographs and poses.
ColmapSceneOptions native_equivalent() {
  // Each setting removes one way in which a project departs from the native scene: the single
  // camera is the native one, PNG keeps the pixels exact so that files can be compared byte for
  // byte, and unit scale with zero offset leaves the world in metres about the object.
  ColmapSceneOptions c;
  c.cameras = 1;
  c.distortion = false;
  c.jpeg = false;
  c.units_scale = 1.0;
  c.offset.setZero();
  return c;
}

// A project's model through the scene tool's reader, failing the test when it does not read.
void read_model(const std::string& dir, std::vector<Camera>& cameras,
                std::vector<ColmapView>& views) {
  // A fatal assertion needs a function that returns void, hence the output parameters. It ends
  // this helper alone and the calling test goes on, so callers check the sizes of the vectors
  // before they index them.
  std::string error;
  ASSERT_TRUE(read_colmap_text(dir, cameras, views, error)) << error;
}

// The result refers into the given vector and holds only while that vector lives unchanged. An
// unknown id is recorded as a non-fatal failure, since a fatal assertion cannot be used in a
// function that returns a value, and the first camera then stands in, so the vector must not be
// empty.
const Camera& camera_of(const std::vector<Camera>& cameras, int id) {
  for (const Camera& c : cameras)
    if (c.id == id) return c;
  ADD_FAILURE() << "no camera " << id;
  return cameras.front();
}

// The colmap executable on PATH, or "".
std::string colmap_executable() {
  // An unset PATH gives a null pointer, from which a string must not be built; it is read as an
  // empty list of folders.
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  // The folders are tried in PATH order and the first that holds the program wins, as in a shell.
  // Empty entries are passed over, as they would otherwise look for the program in the root
  // folder.
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && fs::exists(dir + "/colmap")) return dir + "/colmap";
  return "";
}

// Relative paths in the arguments are resolved against `cwd`, so tests pass their scratch folder
// and short names such as "sparse/0". The offscreen platform lets Qt start on a machine without a
// display. Callers must know that the program exists, which the RealColmap fixture checks.
test::ProgramResult run_colmap(const std::vector<std::string>& args, const std::string& cwd) {
  return test::run_program(colmap_executable(), args, cwd, false,
                           {{"QT_QPA_PLATFORM", "offscreen"}});
}

// Median |photo - true colour| (0..255) at the vertices flagged in `seen`, the photo sampled
// where `project` puts each vertex (this program's pixel convention).
template <typename Project>
double mean_color_error(const cv::Mat& photo, const Eigen::MatrixXd& V_world,
                        const Eigen::MatrixXd& C_true, const VertexFlags& seen,
                        const Project& project) {
  // Photos arrive as 8-bit files or as float renders already scaled to 255. The conversion gives
  // both one pixel type and leaves the values as they are, so the colours to compare with must be
  // in 0..255 too.
  cv::Mat image;
  photo.convertTo(image, CV_32FC3);
  std::vector<double> errors;
  for (Eigen::Index k = 0; k < V_world.rows(); ++k) {
    if (!seen[static_cast<std::size_t>(k)]) continue;
    const Eigen::Vector2d p = project(Eigen::Vector3d(V_world.row(k).transpose()));
    // Written as a negated "inside" test so that a projection that is not a number is skipped as
    // well. The margins keep the neighbours that bilinear sampling reads within the image: at a
    // width of 160, x must lie in [1, 158).
    if (!(p.x() >= 1 && p.y() >= 1 && p.x() < image.cols - 2 && p.y() < image.rows - 2)) continue;
    const Eigen::Vector3d bgr = sample_bilinear(image, p.x(), p.y());
    // OpenCV stores blue first while the true colours are red first, so the channels are swapped
    // before the subtraction. One vertex gives the mean over its channels: differences of 3, 0 and
    // 6 count as 3.
    errors.push_back(
        (Eigen::Vector3d(bgr(2), bgr(1), bgr(0)) - C_true.row(k).transpose()).cwiseAbs().mean());
  }
  // Too few samples would make the median meaningless, so this fails the test by itself. With none
  // at all, the infinite result below also fails each caller's upper bound, and no check passes
  // for want of data.
  EXPECT_GE(errors.size(), 20u);
  if (errors.empty()) return HUGE_VAL;
  // Only the middle element has to be in its place, so a partial sort is enough. For an even count
  // it is the upper of the two middle ones: of 20 errors, the 11th smallest. The median keeps a
  // few vertices with mixed colours from deciding the result.
  std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
  return errors[errors.size() / 2];
}

// The camera with its distortion parameters zeroed.
Camera without_distortion(const Camera& camera) {
  // The parameters start with one focal length or two, then the principal point, then the
  // distortion, so zeroing starts at index 3 or 4: radial {f, cx, cy, k1, k2} keeps its first
  // three. Pass only cameras whose model has distortion terms, because a simple pinhole has just
  // three parameters and index 4 would lie beyond its end.
  Camera pinhole = camera;
  const bool one_focal =
      camera.model == CameraModel::simple_radial || camera.model == CameraModel::radial;
  std::fill(pinhole.params.begin() + (one_focal ? 3 : 4), pinhole.params.end(), 0.0);
  return pinhole;
}

// The flagged vertices that two projections put more than `pixels` apart.
template <typename A, typename B>
VertexFlags moved_by_lens(const Eigen::MatrixXd& V, VertexFlags flags, const A& a, const B& b,
                          double pixels) {
  // The flags come in by value and can only be cleared here, so the result is a subset and the
  // caller's set is untouched. With a limit of 3, projections apart by (2, 2), that is 2.83
  // pixels, drop a vertex and (3, 1), that is 3.16, keeps it.
  for (Eigen::Index k = 0; k < V.rows(); ++k) {
    const Eigen::Vector3d X = V.row(k).transpose();
    flags[k] = flags[k] && (a(X) - b(X)).norm() > pixels;
  }
  return flags;
}

// The vertices of V_world (the project's world) that a camera at `cam_from_world` sees
// unoccluded, on the camera's side of the object and away from its outline, whatever its lens:
// a depth test on a wide pinhole render in metres.
VertexFlags unoccluded(const Eigen::MatrixXd& V_world, const Eigen::MatrixXi& F,
                       const ColmapSceneInfo& info, const Eigen::Matrix4d& cam_from_world) {
  // Undoes x_world = s x + offset. With s = 1000 and an offset of 1e6, the coordinate 1000300
  // becomes 0.3. The depth test and the limits below are in metres, so they hold for every unit
  // only after this step.
  const Eigen::MatrixXd V = (V_world.rowwise() - info.offset.transpose()) / info.units_scale;
  PinholeCamera wide;
  // The pose has to follow the vertices into metres. From R (s x + o) + t = s (R x + (R o + t) /
  // s), the rotation stays and the translation becomes (t + R o) / s, so the offset must be added
  // before the division.
  wide.cam_from_mesh = cam_from_world;
  wide.cam_from_mesh.topRightCorner<3, 1>() += cam_from_world.topLeftCorner<3, 3>() * info.offset;
  wide.cam_from_mesh.topRightCorner<3, 1>() /= info.units_scale;
  // A pixel's centre has whole coordinates here, so 2000 pixels span 0 to 1999 and their middle is
  // 999.5. A focal length of 800 against a half width of 1000 sees about 51 degrees to each side.
  wide.intrinsics = {800, 800, 999.5, 999.5};
  wide.width = wide.height = 2000;
  std::vector<RasterVertex> projected;
  project_mesh(V, wide, projected);
  cv::Mat bgr, depth;
  // The colours are all black because only the depth image is used, to tell which vertices lie
  // behind another part of the surface.
  rasterize_mesh(projected, F, Eigen::MatrixXd::Zero(V.rows(), 3), wide, 0.0,
                 Eigen::Vector3d::Zero(), bgr, depth);
  VertexFlags seen = depth_visible_vertices(projected, wide, depth, 0.002, 0);
  // Camera centre in the mesh's frame, from R eye + t = 0. It serves as a direction, so the camera
  // must not stand at the origin, which is the object's centre.
  const Eigen::Matrix3d R = wide.cam_from_mesh.topLeftCorner<3, 3>();
  const Eigen::Vector3d eye = -R.transpose() * wide.cam_from_mesh.topRightCorner<3, 1>();
  // Keeps a vertex only if it lies more than 0.05 m from the object's centre towards the camera.
  // Vertices near the outline pass the depth test, but there the photo mixes their colour with the
  // background or slants across the surface, so their samples say little about the projection.
  for (Eigen::Index k = 0; k < V.rows(); ++k)
    seen[k] = seen[k] && V.row(k).dot(eye.normalized()) > 0.05;
  return seen;
}

// A scene whose photographs show the true colours exactly where the lens puts them: no
// shading, noise or compression; fine detail, so that a few pixels off show.
SceneOptions sharp_scene(const std::string& out_dir) {
  // Three views give each of the three default cameras one photo. The 6000 vertices carry the fine
  // detail and leave enough visible ones for the colour comparison, which asks for at least 20
  // samples in each photo.
  SceneOptions o;
  o.out_dir = out_dir;
  o.vertices = 6000;
  o.views = 3;
  o.shading = 0.0;
  o.noise = 0.0;
  return o;
}

// ---- cameras ----

TEST(SceneCameras, DifferInSizeAndModelAndCameraOneIsTheNativeCamera) {
  // Both tables are checked: without distortion the cameras must still differ in size, and at
  // least two models must occur.
  for (bool distorted : {true, false}) {
    const std::vector<Camera> cameras = scene_cameras(kMaxSceneCameras, 640, 480, distorted);
    ASSERT_EQ(cameras.size(), static_cast<std::size_t>(kMaxSceneCameras));
    std::set<std::pair<int, int>> sizes;
    std::set<CameraModel> models;
    for (std::size_t k = 0; k < cameras.size(); ++k) {
      const Camera& c = cameras[k];
      // Ids run from 1 without gaps. The round-robin assignment of views to cameras, checked
      // further down, counts on it.
      EXPECT_EQ(c.id, static_cast<int>(k) + 1);
      EXPECT_EQ(camera_problem(c), "") << "camera " << c.id;
      sizes.insert({c.width, c.height});
      models.insert(c.model);
      // Same field of view at every size: the object fits each camera alike.
      EXPECT_NEAR(undistorted_intrinsics(c).fx / c.width, 525.0 / 640.0, 0.06) << c.id;
    }
    // A set drops duplicates, so equal counts prove that no two cameras share a size. The same
    // holds for the models in the distorted table.
    EXPECT_EQ(sizes.size(), cameras.size());
    EXPECT_GE(models.size(), distorted ? cameras.size() : 2u);
    for (const Camera& c : cameras) {
      const bool pinhole_model =
          c.model == CameraModel::pinhole || c.model == CameraModel::simple_pinhole;
      // A pinhole model cannot carry distortion even in the distorted table, and in the plain
      // table no camera may have any, whatever its model.
      EXPECT_EQ(has_distortion(c), distorted && !pinhole_model) << camera_model_name(c.model);
    }

    const Intrinsics native = scene_intrinsics(640, 480);
    const Camera& first = cameras.front();
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 480);
    // COLMAP's principal point is this program's plus half a pixel.
    const Eigen::Vector2d centre =
        camera_to_pixel(first, Eigen::Vector3d(0, 0, 1)) - Eigen::Vector2d(0.5, 0.5);
    // The ray along the axis has radius 0, where radial and tangential terms vanish. So it lands
    // on the principal point of the distorted camera too, and the check holds for both tables.
    EXPECT_DOUBLE_EQ(centre.x(), native.cx);
    EXPECT_DOUBLE_EQ(centre.y(), native.cy);
    // Equality is exact, not approximate, because another test compares the photos of this camera
    // with the native ones byte for byte.
    if (!distorted) {
      const Intrinsics K = undistorted_intrinsics(first);
      EXPECT_EQ(K.fx, native.fx);
      EXPECT_EQ(K.fy, native.fy);
      EXPECT_EQ(K.cx, native.cx);
      EXPECT_EQ(K.cy, native.cy);
    }
  }
  EXPECT_EQ(scene_cameras(2, 640, 480, true).size(), 2u);
}

TEST(SceneCameras, FittingDistanceKeepsASphereInsideEveryCamera) {
  // Large enough that no camera needs less than the orbit's least distance, 1.
  const double radius = 0.6;
  for (const Camera& camera : scene_cameras(kMaxSceneCameras, 640, 480, true)) {
    const double d = fitting_distance(radius, camera);
    ASSERT_GT(d, 1.0);
    // The sphere's outline, seen from the axis at distance d, in all directions: every
    // outline point lands inside the image, at least the border margin in, and the nearest
    // comes within a few pixels of the inset border (the distance is not wastefully far).
    const double half_angle = std::asin(radius / d);
    double nearest_to_border = HUGE_VAL;
    // Half-degree steps round the whole outline. A distorted outline in an oblong image can come
    // closest to the border in any direction, so testing the four sides alone would not do.
    for (int a = 0; a < 720; ++a) {
      const double phi = a * EIGEN_PI / 360.0;
      const Eigen::Vector3d ray(std::tan(half_angle) * std::cos(phi),
                                std::tan(half_angle) * std::sin(phi), 1.0);
      const Eigen::Vector2d p = camera_to_pixel(camera, ray);
      // Distance to the nearest side in COLMAP's coordinates, in which the image covers 0 to width
      // and 0 to height. It turns negative outside the image, so one lower bound covers both
      // cases.
      const double inside = std::min({p.x(), p.y(), camera.width - p.x(), camera.height - p.y()});
      EXPECT_GE(inside, 2.0 * kBorderMargin - 0.01) << camera_model_name(camera.model) << " " << a;
      nearest_to_border = std::min(nearest_to_border, inside);
    }
    EXPECT_LT(nearest_to_border, 2.0 * kBorderMargin + 3.0) << camera_model_name(camera.model);
  }
  const Camera plain = scene_cameras(1, 640, 480, false).front();
  // Without distortion the answer must equal the native orbit's distance exactly; otherwise the
  // native-equivalent project would have other poses than the native scene.
  EXPECT_EQ(fitting_distance(radius, plain), orbit_distance(radius, 525.0, 640, 480));
}

// ---- text model ----

TEST(ColmapText, RoundTripKeepsCamerasAndSortsImagesById) {
  ScratchDir dir;
  const std::vector<Camera> cameras = scene_cameras(3, 200, 100, true);
  std::vector<ColmapView> views;
  // The ids are out of order on purpose. They give camera ids 3, 3 and 1, so two images share a
  // camera and camera 2 has none, which must not drop it from the model.
  for (int id : {5, 2, 9}) {
    ColmapView v;
    v.image_id = id;
    v.camera_id = 1 + id % 3;
    v.name = "sub/dir/img" + std::to_string(id) + ".JPG";
    v.cam_from_world = make_pose(
        Eigen::AngleAxisd(0.1 * id, Eigen::Vector3d(1, 2, -1).normalized()).toRotationMatrix(),
        Eigen::Vector3d(1e6 * id, -5e6, 0.25 * id));
    views.push_back(v);
  }
  std::string error;
  ASSERT_TRUE(write_colmap_text(dir.path(), cameras, views, error)) << error;
  std::vector<Camera> cameras_read;
  std::vector<ColmapView> read;
  read_model(dir.path(), cameras_read, read);
  ASSERT_EQ(cameras_read.size(), cameras.size());
  for (std::size_t k = 0; k < cameras.size(); ++k) {
    // Cameras must come back exactly, while poses are compared within a tolerance below, because a
    // rotation is stored as a quaternion and computed back from it.
    EXPECT_EQ(cameras_read[k].model, cameras[k].model);
    EXPECT_EQ(cameras_read[k].width, cameras[k].width);
    EXPECT_EQ(cameras_read[k].params, cameras[k].params);  // full precision
  }
  ASSERT_EQ(read.size(), 3u);
  // Maps the order after reading to the order of writing: the smallest id, 2, was written second
  // and so has index 1.
  const std::vector<int> order = {1, 0, 2};  // ids 2, 5, 9
  for (std::size_t i = 0; i < read.size(); ++i) {
    const ColmapView& expected = views[order[i]];
    EXPECT_EQ(read[i].image_id, expected.image_id);
    EXPECT_EQ(read[i].name, expected.name);
    EXPECT_EQ(read[i].camera_id, expected.camera_id);
    EXPECT_LT(max_abs_diff(read[i].cam_from_world, expected.cam_from_world), 1e-8);
  }
  // The independent reader of the tests sees the same.
  test::ColmapModel model;
  ASSERT_TRUE(test::read_colmap_model(dir.path(), model, error)) << error;
  EXPECT_EQ(model.cameras.size(), 3u);
  EXPECT_EQ(model.images.size(), 3u);
  EXPECT_EQ(model.points, 0);
  EXPECT_EQ(model.cameras[1].model, "OPENCV");
}

// Each case spoils one thing in a model that would otherwise read, and the error must give the
// file and the line. The count is of lines in the file, comments and blank ones included.
TEST(ColmapText, BadModelsAreErrorsNamingFileAndLine) {
  const std::string camera = "1 PINHOLE 10 10 5 5 5 5\n";
  const std::string image = "1 1 0 0 0 0 0 0 1 a.png\n\n";
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
      {"unknown model", "1 FISHEYE_X 10 10 5 5 5\n", image, "cameras.txt:1"},
      {"camera id repeats", camera + camera, image, "cameras.txt:2"},
      {"parameter not a number", "1 PINHOLE 10 10 5 5 x 5\n", image, "cameras.txt:1"},
      {"image names no camera", camera, "1 1 0 0 0 0 0 0 2 a.png\n\n", "images.txt:1"},
      {"image id repeats", camera, image + image, "images.txt:3"},
      {"short image line", camera, "# c\n1 1 0 0 0 0 0 0\n\n", "images.txt:2"},
      {"zero quaternion", camera, "1 0 0 0 0 0 0 0 1 a.png\n\n", "images.txt:1"},
  };
  // A fresh folder for each case keeps the files of one from reaching the next.
  for (const auto& [what, cameras_txt, images_txt, where] : cases) {
    ScratchDir dir;
    dir.write("cameras.txt", cameras_txt);
    dir.write("images.txt", images_txt);
    std::vector<Camera> cameras;
    std::vector<ColmapView> views;
    std::string error;
    EXPECT_FALSE(read_colmap_text(dir.path(), cameras, views, error)) << what;
    EXPECT_NE(error.find(where), std::string::npos) << what << ": " << error;
  }
  // With no files at all there is no line to name, so the error has to name the missing file, and
  // cameras.txt is the one reported.
  ScratchDir empty;
  std::vector<Camera> cameras;
  std::vector<ColmapView> views;
  std::string error;
  EXPECT_FALSE(read_colmap_text(empty.path(), cameras, views, error));
  EXPECT_NE(error.find("cameras.txt"), std::string::npos) << error;
}

TEST(ColmapSceneInfo, RoundTripAndBadFiles) {
  ScratchDir dir;
  ColmapSceneInfo info;
  info.units_scale = 1000;
  // 1000000.125 is exact in binary but needs ten digits in text, so writing with a stream's
  // default six digits would fail the exact comparison below.
  info.offset = {1e6 + 0.125, -5e6, 3};
  info.object_size = 600;
  std::string error;
  ASSERT_TRUE(write_colmap_scene_info(dir.file("s.txt"), info, error)) << error;
  ColmapSceneInfo read;
  ASSERT_TRUE(read_colmap_scene_info(dir.file("s.txt"), read, error)) << error;
  EXPECT_EQ(read.units_scale, info.units_scale);
  EXPECT_EQ(read.offset, info.offset);
  EXPECT_EQ(read.object_size, info.object_size);
  EXPECT_EQ(read.model, "sparse/0");
  // In turn: an empty file, another format, a negative scale, an offset of two numbers and a size
  // that is no number. Only the return value is checked, as `read` still holds values from the
  // good file.
  for (const char* text : {"", "format native\n", "format colmap\nunits_scale -1\n",
                           "format colmap\noffset 1 2\n", "format colmap\nobject_size x\n"})
    EXPECT_FALSE(read_colmap_scene_info(dir.write("bad.txt", text), read, error)) << text;
}

// ---- lens rendering ----

TEST(LensRender, StrongLensesPutEachVertexWhereTheirModelProjectsIt) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  make_blob_mesh(6000, 4, kSceneObjectSize, V, F);
  // The renderer takes colours in 0..1 and the comparison works in 0..255, hence the two versions.
  const Eigen::MatrixXd C = pattern_colors(V), C255 = 255.0 * C;
  // The parameters without the principal point: one or two focal lengths, then the distortion. The
  // principal point is the same for every case and is put in between later.
  struct Case {
    CameraModel model;
    std::vector<double> params;
  };
  const std::vector<Case> cases = {
      {CameraModel::simple_radial, {520, 0.3}},
      {CameraModel::radial, {520, -0.25, 0.06}},
      {CameraModel::opencv, {524, 516, -0.28, 0.07, 0.004, -0.003}},
      {CameraModel::full_opencv, {510, 514, 0.35, -0.02, -0.002, 0.003, 0.001, 0.05, 0.01, 0}},
  };
  for (const Case& c : cases) {
    Camera camera;
    camera.id = 1;
    camera.model = c.model;
    camera.width = 640;
    camera.height = 480;
    // Focal lengths, then a principal point a little off the centre, then the distortion.
    const bool one_focal = c.model == CameraModel::simple_radial || c.model == CameraModel::radial;
    // Rebuilds the full order. {520, -0.25, 0.06} of the radial model becomes {520, 322.5, 237,
    // -0.25, 0.06}. A principal point off the middle at (320, 240) would reveal a render that
    // takes the image centre for the lens centre.
    camera.params.assign(c.params.begin(), c.params.begin() + (one_focal ? 1 : 2));
    camera.params.insert(camera.params.end(), {322.5, 237.0});
    camera.params.insert(camera.params.end(), c.params.begin() + (one_focal ? 1 : 2), c.params.end());
    ASSERT_EQ(camera_problem(camera), "");
    // The distance comes from the vertex farthest from the origin, so the whole object fits into
    // this camera even with its strong distortion.
    const Eigen::Matrix4d pose =
        orbit_poses(5, fitting_distance(V.rowwise().norm().maxCoeff(), camera))[1];
    const LensWarp warp = lens_warp(camera);
    ASSERT_FALSE(warp.rays.empty());
    std::vector<RasterVertex> projected;
    cv::Mat bgr;
    VertexFlags seen;
    render_lens_view(V, F, C, pose, camera, warp, 0.0, projected, bgr, seen);
    ASSERT_EQ(bgr.cols, 640);
    ASSERT_EQ(bgr.rows, 480);
    // The render is in 0..1, so it is scaled to the range of the true colours.
    const cv::Mat photo = bgr * 255.0;
    const Eigen::Matrix3d R = pose.topLeftCorner<3, 3>();
    const Eigen::Vector3d t = pose.topRightCorner<3, 1>();
    // The same camera with its lens terms at zero serves as the counter-check. The two projections
    // below differ in the distortion alone, and both take half a pixel off to get from COLMAP's
    // pixel coordinates to this program's.
    const Camera pinhole = without_distortion(camera);
    const auto through_model = [&](const Eigen::Vector3d& X) {
      return Eigen::Vector2d(camera_to_pixel(camera, R * X + t) - Eigen::Vector2d(0.5, 0.5));
    };
    const auto without_lens = [&](const Eigen::Vector3d& X) {
      return Eigen::Vector2d(camera_to_pixel(pinhole, R * X + t) - Eigen::Vector2d(0.5, 0.5));
    };
    const char* name = camera_model_name(c.model);
    // Seen vertices project at least the border margin inside the photo.
    long seen_count = 0;
    // Pixel centres run from 0 to 639 and 0 to 479, so the far limits are taken from those. The
    // count afterwards keeps the loop from passing when hardly any vertex is flagged.
    for (Eigen::Index k = 0; k < V.rows(); ++k) {
      if (!seen[k]) continue;
      ++seen_count;
      const Eigen::Vector2d p = through_model(V.row(k).transpose());
      EXPECT_TRUE(p.x() >= kBorderMargin && p.y() >= kBorderMargin &&
                  p.x() <= 639 - kBorderMargin && p.y() <= 479 - kBorderMargin)
          << name << " vertex " << k;
    }
    EXPECT_GT(seen_count, V.rows() / 4) << name;
    // Away from the outline and unoccluded, where a colour is the vertex's own.
    const VertexFlags inner = unoccluded(V, F, ColmapSceneInfo(), pose);
    // Both conditions are needed: `seen` tells that the photo shows the vertex, `inner` that it
    // lies away from the outline. The mesh is in metres about the origin here, so a default scene
    // info is passed, which must leave it unchanged.
    VertexFlags clear(seen.size(), false);
    for (std::size_t k = 0; k < seen.size(); ++k) clear[k] = seen[k] && inner[k];
    const VertexFlags moved = moved_by_lens(V, clear, through_model, without_lens, 3.0);
    EXPECT_LT(mean_color_error(photo, V, C255, clear, through_model), 6.0) << name;
    // Where the lens moves vertices by pixels, its colours follow them there.
    EXPECT_GT(std::count(moved.begin(), moved.end(), true), 100) << name;
    // The second bound is relative and shows that the first means something: if the lens
    // projection is off by 2, ignoring the lens must give more than 6. A render that left out the
    // distortion would reverse the two.
    const double lens_error = mean_color_error(photo, V, C255, moved, through_model);
    EXPECT_LT(lens_error, 10.0) << name;
    EXPECT_GT(mean_color_error(photo, V, C255, moved, without_lens), 3.0 * lens_error) << name;
  }
}

// ---- generator ----

TEST(ColmapScene, ProjectLayoutPhotosOfTheirCamerasSizesAndMeshInSceneUnits) {
  ScratchDir dir;
  const SceneOptions o = small_scene(dir.path());
  const ColmapSceneOptions c;  // defaults: three distorted cameras, JPEG, mm far away
  std::string error;
  ASSERT_TRUE(generate_colmap_scene(o, c, error)) << error;

  std::vector<Camera> cameras;
  std::vector<ColmapView> views;
  read_model(dir.file("sparse/0"), cameras, views);
  ASSERT_EQ(cameras.size(), 3u);
  ASSERT_EQ(views.size(), 4u);
  // Tie points by default (scene_tie_points_test checks what they hold).
  EXPECT_NE(test::read_file(dir.file("sparse/0/points3D.txt")).find("\n1 "), std::string::npos);
  std::set<std::string> folders;
  for (std::size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(views[i].image_id, static_cast<int>(i) + 1);
    // Four views over three cameras give the ids 1, 2, 3, 1.
    EXPECT_EQ(views[i].camera_id, static_cast<int>(i % 3) + 1) << "round-robin";
    const Camera& camera = camera_of(cameras, views[i].camera_id);
    const std::string path = dir.file("images/" + views[i].name);
    const std::string bytes = test::read_file(path);
    ASSERT_GE(bytes.size(), 2u) << path;
    // FF D8 opens every JPEG file. The bytes are read directly because OpenCV decodes by content,
    // so a PNG with a JPEG name would load without complaint.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF) << "JPEG " << path;
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8) << "JPEG " << path;
    const cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty()) << path;
    EXPECT_EQ(photo.cols, camera.width) << path;
    EXPECT_EQ(photo.rows, camera.height) << path;
    folders.insert(fs::path(views[i].name).parent_path().string());
  }
  EXPECT_GE(folders.size(), 2u) << "photos in subfolders";
  EXPECT_TRUE(has_distortion(cameras[0]));

  // The mesh: the generator's object in millimetres about the offset.
  Eigen::MatrixXd V, V_m;
  Eigen::MatrixXi F, F_m;
  ASSERT_TRUE(read_triangle_mesh(dir.file("mesh.ply"), V, F, error)) << error;
  // Builds the mesh again from the same options, in metres, as the reference. Vertex and face
  // order must match too, because the truth files refer to vertices by their position.
  ASSERT_TRUE(load_scene_mesh(o, V_m, F_m, error)) << error;
  ASSERT_EQ(V.rows(), V_m.rows());
  EXPECT_EQ(F, F_m);
  // A vertex at 0.3 m lies 300 mm from the offset. The narrow tolerance on coordinates this large
  // also requires the file to keep double precision: a float near 1e6 has steps of 0.06.
  const Eigen::MatrixXd expected = (1000.0 * V_m).rowwise() + c.offset.transpose();
  EXPECT_LT(max_abs_diff(V, expected), 1e-6);
  ColmapSceneInfo info;
  ASSERT_TRUE(read_colmap_scene_info(dir.file("truth/scene.txt"), info, error)) << error;
  EXPECT_EQ(info.offset, c.offset);
  EXPECT_DOUBLE_EQ(info.object_size, 1000.0 * kSceneObjectSize);

  // The truth: the same cameras and names, poses near the start poses.
  std::vector<Camera> true_cameras;
  std::vector<ColmapView> truth;
  read_model(dir.file("truth/colmap"), true_cameras, truth);
  ASSERT_EQ(truth.size(), views.size());
  for (std::size_t i = 0; i < truth.size(); ++i) {
    EXPECT_EQ(truth[i].name, views[i].name);
    EXPECT_EQ(truth[i].camera_id, views[i].camera_id);
    // The object's centre lies straight ahead of every true camera.
    const Eigen::Vector3d centre =
        truth[i].cam_from_world.topLeftCorner<3, 3>() * c.offset +
        truth[i].cam_from_world.topRightCorner<3, 1>();
    // The offset is the object's centre in the world, so it must lie on the camera's axis. The
    // bound grows with depth, and it fails for a negative depth as well, so the object must also
    // be in front of the camera.
    EXPECT_LT(centre.head<2>().norm(), 1e-6 * centre.z()) << i;
  }
  VertexFlags seen;
  ASSERT_TRUE(read_vertex_flags(dir.file("truth/seen_vertices.txt"), seen, error)) << error;
  // The flags cover all views together, and cameras round the object must see more than half of
  // it.
  EXPECT_GT(std::count(seen.begin(), seen.end(), true), V.rows() / 2);
}

TEST(ColmapScene, NativeEquivalentSettingsGiveTheNativePhotosAndPoses) {
  ScratchDir native, project;
  SceneOptions o = small_scene(native.path());
  // An exposure spread makes the comparison of photos and gains cover that step too. The options
  // for the two scenes then differ only in the folder, so both draw the same random numbers.
  o.exposure = 0.1;
  std::string error;
  ASSERT_TRUE(generate_scene(o, error)) << error;
  o.out_dir = project.path();
  ASSERT_TRUE(generate_colmap_scene(o, native_equivalent(), error)) << error;

  std::vector<Camera> cameras;
  std::vector<ColmapView> views;
  read_model(project.file("sparse/0"), cameras, views);
  Poses start;
  ASSERT_TRUE(read_scene_poses(native.file("data/pose.txt"), start, error)) << error;
  ASSERT_EQ(views.size(), start.size());
  ASSERT_EQ(cameras.size(), 1u);
  const Intrinsics K = undistorted_intrinsics(cameras[0]);
  const Intrinsics native_K = scene_intrinsics(o.width, o.height);
  EXPECT_EQ(K.fx, native_K.fx);
  EXPECT_EQ(K.cx, native_K.cx);
  EXPECT_EQ(K.cy, native_K.cy);
  for (std::size_t i = 0; i < views.size(); ++i) {
    // The native pose file has its own convention, so its poses are converted to camera-from-mesh
    // first. At unit scale and zero offset that is the same as COLMAP's camera-from-world.
    EXPECT_LT(max_abs_diff(views[i].cam_from_world, cam_from_mesh_from_file(start[i])), 1e-12)
        << i;
    // Comparing whole files works because PNG is lossless and the same encoder writes both. It
    // demands equal pixels, not merely similar ones.
    EXPECT_EQ(test::read_file(project.file("images/" + views[i].name)),
              test::read_file(native.file("data/color" + std::to_string(i) + ".png")))
        << views[i].name;
  }
  for (const char* name : {"truth/seen_vertices.txt", "truth/exposure_gains.txt"})
    EXPECT_EQ(test::read_file(project.file(name)), test::read_file(native.file(name))) << name;
}

TEST(ColmapScene, UnitsAndOffsetMoveTheWorldButNotThePhotos) {
  ScratchDir near, far;
  SceneOptions o = small_scene(near.path());
  ColmapSceneOptions c = native_equivalent();
  // The three distorted cameras come back, while PNG, unit scale and zero offset stay for the
  // first project.
  c.cameras = 3;
  c.distortion = true;
  std::string error;
  ASSERT_TRUE(generate_colmap_scene(o, c, error)) << error;
  o.out_dir = far.path();
  // An uneven scale and an offset with mixed signs and sizes, so that a wrong sign, a swapped axis
  // or a scale applied to the offset would show in the translations.
  c.units_scale = 25.4;
  c.offset = {-3e5, 2e6, 750.5};
  ASSERT_TRUE(generate_colmap_scene(o, c, error)) << error;
  std::vector<Camera> cameras_near, cameras_far;
  std::vector<ColmapView> views_near, views_far;
  read_model(near.file("sparse/0"), cameras_near, views_near);
  read_model(far.file("sparse/0"), cameras_far, views_far);
  ASSERT_EQ(views_near.size(), views_far.size());
  for (std::size_t i = 0; i < views_near.size(); ++i) {
    const Eigen::Matrix4d& P = views_near[i].cam_from_world;
    const Eigen::Matrix3d R = P.topLeftCorner<3, 3>();
    const Eigen::Vector3d t = P.topRightCorner<3, 1>();
    EXPECT_LT(max_abs_diff(views_far[i].cam_from_world.topLeftCorner<3, 3>(), R), 1e-12);
    // x_world = s x + offset and camera coordinates scaled by s: t' = s t - R offset.
    EXPECT_LT(max_abs_diff(views_far[i].cam_from_world.topRightCorner<3, 1>(),
                           c.units_scale * t - R * c.offset),
              1e-6);
    // The files are equal to the last byte, so neither unit nor offset may enter the rendering.
    // Rendering at coordinates in the millions would round differently and change pixels.
    EXPECT_EQ(test::read_file(near.file("images/" + views_near[i].name)),
              test::read_file(far.file("images/" + views_far[i].name)));
  }
}

TEST(ColmapScene, PhotosShowEachVertexWhereItsCameraModelProjectsIt) {
  ScratchDir dir;
  ColmapSceneOptions c;
  // JPEG would smear colours across neighbouring pixels and blur the difference of a pixel or so
  // that this test measures.
  c.jpeg = false;
  std::string error;
  ASSERT_TRUE(generate_colmap_scene(sharp_scene(dir.path()), c, error)) << error;
  std::vector<Camera> cameras;
  std::vector<ColmapView> truth;
  read_model(dir.file("truth/colmap"), cameras, truth);
  Eigen::MatrixXd V, C, V_mesh;
  Eigen::MatrixXi F;
  // Vertices and colours come from the truth file, in the project's world and in 0..255. The mesh
  // file is read for its faces only, and these fit because both files list the vertices in the
  // same order.
  ASSERT_TRUE(read_rgb_ply(dir.file("truth/true_colors.ply"), V, C, error)) << error;
  ASSERT_TRUE(read_triangle_mesh(dir.file("mesh.ply"), V_mesh, F, error)) << error;
  ColmapSceneInfo info;
  ASSERT_TRUE(read_colmap_scene_info(dir.file("truth/scene.txt"), info, error)) << error;
  ASSERT_EQ(truth.size(), 3u);
  for (const ColmapView& view : truth) {
    const Camera& camera = camera_of(cameras, view.camera_id);
    const cv::Mat photo = cv::imread(dir.file("images/" + view.name), cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    const Eigen::Matrix3d R = view.cam_from_world.topLeftCorner<3, 3>();
    const Eigen::Vector3d t = view.cam_from_world.topRightCorner<3, 1>();
    const VertexFlags facing = unoccluded(V, F, info, view.cam_from_world);
    const auto through_model = [&](const Eigen::Vector3d& X) {
      return Eigen::Vector2d(camera_to_pixel(camera, R * X + t) - Eigen::Vector2d(0.5, 0.5));
    };
    const double model_error = mean_color_error(photo, V, C, facing, through_model);
    EXPECT_LT(model_error, 5.0) << view.name << " " << camera_model_name(camera.model);
    // A pinhole camera has nothing to compare with, and `without_distortion` accepts only models
    // with distortion terms.
    if (!has_distortion(camera)) continue;
    // The table's lenses move the object's vertices by a pixel or a few: where they do, the
    // photo agrees better with the lens than with the same camera without its distortion.
    const Camera pinhole = without_distortion(camera);
    const auto without_lens = [&](const Eigen::Vector3d& X) {
      return Eigen::Vector2d(camera_to_pixel(pinhole, R * X + t) - Eigen::Vector2d(0.5, 0.5));
    };
    // The limit is 1 pixel here against 3 for the strong lenses tested above, because these lenses
    // move the vertices less. The required advantage is smaller for the same reason: if the plain
    // pinhole is off by 4, the lens must be off by less than 3.
    const VertexFlags moved = moved_by_lens(V, facing, through_model, without_lens, 1.0);
    EXPECT_GE(std::count(moved.begin(), moved.end(), true), 20) << view.name;
    EXPECT_LT(mean_color_error(photo, V, C, moved, through_model),
              0.75 * mean_color_error(photo, V, C, moved, without_lens))
        << view.name << " " << camera_model_name(camera.model);
  }
}

TEST(ColmapScene, SameSeedSameProjectAndBadOptionsAreRefused) {
  ScratchDir a, b;
  std::string error;
  ASSERT_TRUE(generate_colmap_scene(small_scene(a.path()), ColmapSceneOptions(), error)) << error;
  ASSERT_TRUE(generate_colmap_scene(small_scene(b.path()), ColmapSceneOptions(), error)) << error;
  // The list covers the start poses, cameras, tie points, mesh, one photo and the visibility
  // flags, so a random number drawn in a different order in any of them would show.
  for (const char* name : {"sparse/0/images.txt", "sparse/0/cameras.txt", "sparse/0/points3D.txt",
                           "mesh.ply", "images/right/DSC_0002.jpeg", "truth/seen_vertices.txt"})
    EXPECT_EQ(test::read_file(a.file(name)), test::read_file(b.file(name))) << name;

  // Every case starts again from the defaults and spoils one option, so a refusal can only come
  // from that option. The word must appear in the error message.
  const std::vector<std::pair<const char*, ColmapSceneOptions>> bad = [] {
    std::vector<std::pair<const char*, ColmapSceneOptions>> cases;
    ColmapSceneOptions c;
    c.cameras = 0;
    cases.push_back({"cameras", c});
    c = ColmapSceneOptions();
    c.cameras = kMaxSceneCameras + 1;
    cases.push_back({"cameras", c});
    c = ColmapSceneOptions();
    c.units_scale = 0;
    cases.push_back({"units", c});
    c = ColmapSceneOptions();
    c.offset.x() = HUGE_VAL;
    cases.push_back({"offset", c});
    c = ColmapSceneOptions();
    c.jpeg_quality = 101;
    cases.push_back({"JPEG", c});
    c = ColmapSceneOptions();
    c.tie_points = -1;
    cases.push_back({"tie point", c});
    return cases;
  }();
  for (const auto& [word, options] : bad) {
    ScratchDir dir;
    // The project folder does not exist beforehand, so its absence afterwards proves that the
    // options are checked before anything is written.
    EXPECT_FALSE(generate_colmap_scene(small_scene(dir.file("p")), options, error)) << word;
    EXPECT_NE(error.find(word), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir.file("p"))) << word;
  }
}

TEST(ColmapScene, CommandLineOptions) {
  ScratchDir dir;
  const std::string tool = test::build_path("velunor_scene");
  const std::vector<std::string> small = {"--vertices", "300", "--views", "2", "--width", "96",
                                          "--height", "64"};
  // Puts the subcommand in front and the size options at the end. The tool runs in the scratch
  // folder, so the relative names "p", "n" and "x" end up there.
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "generate");
    args.insert(args.end(), small.begin(), small.end());
    return test::run_program(tool, args, dir.path());
  };
  const test::ProgramResult made =
      with({"--out", "p", "--format", "colmap", "--cameras", "2", "--distortion", "none",
            "--photo-format", "png", "--units-scale", "1", "--offset", "1.5,-2,3e3"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<Camera> cameras;
  std::vector<ColmapView> views;
  read_model(dir.file("p/sparse/0"), cameras, views);
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_FALSE(has_distortion(cameras[1]));
  EXPECT_EQ(fs::path(views[0].name).extension(), ".png");
  ColmapSceneInfo info;
  std::string error;
  ASSERT_TRUE(read_colmap_scene_info(dir.file("p/truth/scene.txt"), info, error)) << error;
  EXPECT_EQ(info.offset, Eigen::Vector3d(1.5, -2, 3e3));
  EXPECT_EQ(info.units_scale, 1.0);

  // The native default is untouched; COLMAP options without the format, or bad values, are
  // usage errors.
  ASSERT_EQ(with({"--out", "n"}).status, 0);
  EXPECT_TRUE(fs::exists(dir.file("n/data/color0.png")));
  // Three groups: COLMAP options without the COLMAP format, an unknown format, and values that are
  // malformed or out of range, such as 9 cameras. Each list has at least four entries, on which
  // the failure message below relies.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--out", "x", "--cameras", "2"},
           {"--out", "x", "--format", "bundler"},
           {"--out", "x", "--format", "colmap", "--offset", "1,2"},
           {"--out", "x", "--format", "colmap", "--cameras", "9"},
           {"--out", "x", "--format", "colmap", "--units-scale", "-1"},
           {"--out", "x", "--format", "colmap", "--distortion", "strong"},
           {"--out", "x", "--format", "colmap", "--photo-format", "tiff"},
           {"--out", "x", "--tie-points", "5"},
           {"--out", "x", "--format", "colmap", "--tie-points", "-1"}}) {
    const test::ProgramResult r = with(args);
    // Status 2 together with the usage text marks a mistake on the command line, and nothing may
    // have been written by then.
    EXPECT_EQ(r.status, 2) << args[2] << " " << args[3];
    EXPECT_NE(r.err.find("usage"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("x")));
  }
}

// ---- real COLMAP ----

class RealColmap : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so a machine without COLMAP reports the
  // tests as skipped, not failed, and no empty program name is ever run.
  void SetUp() override {
    if (colmap_executable().empty()) GTEST_SKIP() << "no colmap on PATH";
  }
};

TEST_F(RealColmap, AnalyzesTheModelAndConvertsItToBinaryAndBack) {
  ScratchDir dir;
  SceneOptions o = small_scene(dir.path());
  // Seven views over six cameras use every camera, and so every model in the table, and give
  // camera 1 a second photo.
  o.views = 7;
  ColmapSceneOptions c;
  c.cameras = kMaxSceneCameras;
  std::string error;
  ASSERT_TRUE(generate_colmap_scene(o, c, error)) << error;

  const test::ProgramResult analyzed = run_colmap({"model_analyzer", "--path", "sparse/0"}, dir.path());
  ASSERT_EQ(analyzed.status, 0) << analyzed.err;
  // The counts are looked for in both output streams, so it does not matter to which of them
  // COLMAP prints its report.
  const std::string report = analyzed.out + analyzed.err;
  EXPECT_NE(report.find("Cameras: 6"), std::string::npos) << report;
  EXPECT_NE(report.find("Images: 7"), std::string::npos) << report;
  // COLMAP counts the tie points and their observations as this program's reader does.
  velunor::ColmapModel tied;
  ASSERT_TRUE(velunor::read_colmap_model(dir.file("sparse/0"), tied, error)) << error;
  ASSERT_FALSE(tied.points.empty());
  std::size_t observations = 0;
  // An observation is one entry in a point's track, so a point seen in three images counts three
  // times.
  for (const velunor::ColmapPoint3D& p : tied.points) observations += p.track.size();
  EXPECT_NE(report.find("Points: " + std::to_string(tied.points.size())), std::string::npos)
      << report;
  EXPECT_NE(report.find("Observations: " + std::to_string(observations)), std::string::npos)
      << report;

  // The converter writes into folders that exist, so both are made first.
  fs::create_directories(dir.file("bin"));
  fs::create_directories(dir.file("txt"));
  // Going through binary and back makes COLMAP parse and store every value, so an agreement shows
  // that it understood the text and did not merely pass it on.
  const test::ProgramResult to_bin =
      run_colmap({"model_converter", "--input_path", "sparse/0", "--output_path", "bin",
                  "--output_type", "BIN"},
                 dir.path());
  ASSERT_EQ(to_bin.status, 0) << to_bin.err;
  for (const char* name : {"bin/cameras.bin", "bin/images.bin", "bin/points3D.bin"})
    EXPECT_TRUE(fs::exists(dir.file(name))) << name;
  const test::ProgramResult to_txt =
      run_colmap({"model_converter", "--input_path", "bin", "--output_path", "txt",
                  "--output_type", "TXT"},
                 dir.path());
  ASSERT_EQ(to_txt.status, 0) << to_txt.err;

  // COLMAP read every camera's model and parameters, and every pose and name, as written.
  std::vector<Camera> cameras, cameras_back;
  std::vector<ColmapView> views, views_back;
  read_model(dir.file("sparse/0"), cameras, views);
  read_model(dir.file("txt"), cameras_back, views_back);
  ASSERT_EQ(cameras_back.size(), cameras.size());
  for (const Camera& camera : cameras) {
    // Cameras are matched by id, since COLMAP may list them in another order. Images can be
    // matched by position below because the reader sorts them by id.
    const Camera& back = camera_of(cameras_back, camera.id);
    EXPECT_EQ(back.model, camera.model) << camera.id;
    EXPECT_EQ(back.width, camera.width) << camera.id;
    EXPECT_EQ(back.height, camera.height) << camera.id;
    ASSERT_EQ(back.params.size(), camera.params.size()) << camera.id;
    // The tolerance is relative for large values and absolute for small ones: 5.25e-7 for a focal
    // length of 525, and 1e-9 for a distortion term of 0.05.
    for (std::size_t p = 0; p < camera.params.size(); ++p)
      EXPECT_NEAR(back.params[p], camera.params[p], 1e-9 * std::max(1.0, std::abs(camera.params[p])));
  }
  ASSERT_EQ(views_back.size(), views.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(views_back[i].name, views[i].name);
    EXPECT_EQ(views_back[i].camera_id, views[i].camera_id);
    // Far from the origin: translations of millions of millimetres survive to a micrometre.
    EXPECT_LT(max_abs_diff(views_back[i].cam_from_world, views[i].cam_from_world), 1e-3) << i;
  }
}

// The one check of the lenses against equations that are not this program's own: if COLMAP's
// undistortion of a photo leaves every vertex where a plain pinhole puts it, both agree on what
// the parameters mean.
TEST_F(RealColmap, ItsUndistortedPhotosShowEachVertexWhereItsPinholeProjectsIt) {
  ScratchDir dir;
  ColmapSceneOptions c;
  c.jpeg = false;
  std::string error;
  ASSERT_TRUE(generate_colmap_scene(sharp_scene(dir.path()), c, error)) << error;
  // COLMAP undistorts the photographs with its own lens equations, from the true poses.
  const test::ProgramResult undistorted =
      run_colmap({"image_undistorter", "--image_path", "images", "--input_path", "truth/colmap",
                  "--output_path", "undistorted"},
                 dir.path());
  ASSERT_EQ(undistorted.status, 0) << undistorted.err;
  fs::create_directories(dir.file("undistorted/txt"));
  const test::ProgramResult to_txt =
      run_colmap({"model_converter", "--input_path", "undistorted/sparse", "--output_path",
                  "undistorted/txt", "--output_type", "TXT"},
                 dir.path());
  ASSERT_EQ(to_txt.status, 0) << to_txt.err;
  test::ColmapModel model;
  ASSERT_TRUE(test::read_colmap_model(dir.file("undistorted/txt"), model, error)) << error;
  Eigen::MatrixXd V, C, V_mesh;
  Eigen::MatrixXi F;
  ASSERT_TRUE(read_rgb_ply(dir.file("truth/true_colors.ply"), V, C, error)) << error;
  ASSERT_TRUE(read_triangle_mesh(dir.file("mesh.ply"), V_mesh, F, error)) << error;
  ColmapSceneInfo info;
  ASSERT_TRUE(read_colmap_scene_info(dir.file("truth/scene.txt"), info, error)) << error;
  ASSERT_EQ(model.images.size(), 3u);
  for (const test::ColmapImage& image : model.images) {
    // The pointer stays null when the image's camera is missing from the model, and the assertion
    // below stops the test before it is used.
    const test::ColmapCamera* camera = nullptr;
    for (const test::ColmapCamera& k : model.cameras)
      if (k.id == image.camera_id) camera = &k;
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(camera->model, "PINHOLE");
    const cv::Mat photo = cv::imread(dir.file("undistorted/images/" + image.name), cv::IMREAD_COLOR);
    // Fails for an unreadable photo as well, since an empty image has no columns.
    ASSERT_EQ(photo.cols, camera->width) << image.name;
    const Eigen::Matrix4d P = image.world_to_camera();
    const VertexFlags facing = unoccluded(V, F, info, P);
    // The projection is written out here, so that this program's camera code takes no part in the
    // check. The parameters are fx, fy, cx, cy: with fx = 500, cx = 320 and x/z = 0.1, the vertex
    // lands at 370, which is 369.5 in this program's pixels.
    const auto pinhole = [&](const Eigen::Vector3d& X) {
      const Eigen::Vector3d Y = P.topLeftCorner<3, 3>() * X + P.topRightCorner<3, 1>();
      const std::vector<double>& k = camera->params;
      return Eigen::Vector2d(k[0] * Y.x() / Y.z() + k[2] - 0.5, k[1] * Y.y() / Y.z() + k[3] - 0.5);
    };
    const double e = mean_color_error(photo, V, C, facing, pinhole);
    EXPECT_LT(e, 6.0) << image.name;
  }
}

// ---- evaluation ----

// Puts the truth into out/ as a run that recovered it exactly would, its images listed in
// reverse and under other ids, so that only names can match them.
void truth_as_result(const ScratchDir& dir) {
  std::vector<Camera> cameras;
  std::vector<ColmapView> views;
  read_model(dir.file("truth/colmap"), cameras, views);
  // Both steps are needed, because readers sort by id: with four views the last gets id 100 and
  // the first 103, so the order stays reversed after sorting. An evaluation that paired views by
  // position or id would report large errors.
  std::reverse(views.begin(), views.end());
  for (std::size_t i = 0; i < views.size(); ++i) views[i].image_id = 100 + static_cast<int>(i);
  fs::create_directories(dir.file("out/colmap"));
  std::string error;
  ASSERT_TRUE(write_colmap_text(dir.file("out/colmap"), cameras, views, error)) << error;
  // Overwriting is allowed because one test calls this on a project that already holds a result.
  fs::copy_file(dir.file("truth/true_colors.ply"), dir.file("out/colored_mesh.ply"),
                fs::copy_options::overwrite_existing);
}

TEST(ColmapEvaluate, TruthAsResultHasNoErrorWhateverTheImageOrder) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(generate_colmap_scene(small_scene(dir.path()), ColmapSceneOptions(), error)) << error;
  truth_as_result(dir);
  Evaluation e;
  ASSERT_TRUE(evaluate_scene(dir.path(), "", e, error)) << error;
  ASSERT_TRUE(e.refined.present);
  EXPECT_LT(e.refined.rot_max, 1e-6);
  EXPECT_LT(e.refined.trans_max, 1e-3);  // mm, with translations of millions of mm
  ASSERT_TRUE(e.color.present);
  // The coloured mesh is a copy of the truth, so even rounding cannot add an error, and zero is
  // exact.
  EXPECT_EQ(e.color.rmse, 0.0);
  EXPECT_NEAR(e.start.rot_mean, 0.5, 1e-6);
  EXPECT_DOUBLE_EQ(e.object_size, 600.0);
  ASSERT_EQ(e.view_names.size(), 4u);
  EXPECT_EQ(e.view_names[1], colmap_photo_name(1, 1, true));
  ASSERT_TRUE(e.photometric.present);
  EXPECT_GT(e.photometric.pairs, 100);

  std::ostringstream line;
  print_evaluation(e, true, line);
  // Reads the one-line form back as key=value pairs separated by spaces. A value that is not a
  // number makes the conversion throw, which fails the test.
  std::map<std::string, double> values;
  std::istringstream pairs(line.str());
  for (std::string pair; pairs >> pair;)
    values[pair.substr(0, pair.find('='))] = std::stod(pair.substr(pair.find('=') + 1));
  EXPECT_EQ(values["object_size"], 600.0);
  // The relative figure is the error divided by the object's size of 600. It has gone through
  // printed text, so it is compared to five digits only.
  EXPECT_NEAR(values["start_trans_mean_rel"], e.start.trans_mean / 600.0,
              1e-5 * e.start.trans_mean / 600.0);
  EXPECT_LT(values["refined_trans_max_rel"], 1e-6);
  std::ostringstream table;
  print_evaluation(e, false, table);
  EXPECT_NE(table.str().find(e.view_names[3]), std::string::npos) << table.str();
  EXPECT_NE(table.str().find("scene units"), std::string::npos) << table.str();
}

TEST(ColmapEvaluate, ErrorsAreTheNativeScenesInSceneUnits) {
  ScratchDir native, project;
  SceneOptions o = small_scene(native.path());
  std::string error;
  ASSERT_TRUE(generate_scene(o, error)) << error;
  o.out_dir = project.path();
  ColmapSceneOptions c = native_equivalent();
  c.units_scale = 1000.0;
  c.offset = {1e6, 5e6, 0};
  ASSERT_TRUE(generate_colmap_scene(o, c, error)) << error;
  // As results: the start poses (each scene's own file), and colours off the truth.
  fs::create_directories(native.file("out"));
  // The start poses serve as the result for both scenes, which gives errors that are known to be
  // equal and clearly above zero.
  fs::copy_file(native.file("data/pose.txt"), native.file("out/refined_poses.txt"));
  fs::create_directories(project.file("out/colmap"));
  for (const char* name : {"cameras.txt", "images.txt", "points3D.txt"})
    fs::copy_file(project.file("sparse/0/") + name, project.file("out/colmap/") + name);
  Eigen::MatrixXd V, C;
  ASSERT_TRUE(read_rgb_ply(project.file("truth/true_colors.ply"), V, C, error)) << error;
  // Turns 0..255 into 0..1 with less contrast: 0 becomes 0.1 and 255 becomes 0.9, so nothing is
  // clipped. Both ends are then off by 25.5 in 255, and the middle is not off at all.
  Eigen::MatrixXd C_off = (C.array() * 0.8 / 255.0 + 0.1).matrix();
  // The face matrix has no rows, as the evaluation compares colours vertex by vertex. The same
  // colours go into both results, which works because both scenes have the same vertices in the
  // same order.
  ASSERT_TRUE(write_rgb_ply(project.file("out/colored_mesh.ply"), V, Eigen::MatrixXi(0, 3), C_off,
                            error));
  Eigen::MatrixXd V_native, C_native;
  ASSERT_TRUE(read_rgb_ply(native.file("truth/true_colors.ply"), V_native, C_native, error));
  ASSERT_TRUE(write_rgb_ply(native.file("out/colored_mesh.ply"), V_native, Eigen::MatrixXi(0, 3),
                            C_off, error));

  Evaluation n, p;
  ASSERT_TRUE(evaluate_scene(native.path(), "", n, error)) << error;
  ASSERT_TRUE(evaluate_scene(project.path(), "", p, error)) << error;
  ASSERT_EQ(p.start.rot.size(), n.start.rot.size());
  for (std::size_t i = 0; i < n.start.rot.size(); ++i) {
    // Angles do not depend on the unit, while distances grow by the scale: 0.01 m in the native
    // scene is 10 here. The offset must cancel out.
    EXPECT_NEAR(p.start.rot[i], n.start.rot[i], 1e-6) << i;
    EXPECT_NEAR(p.start.trans[i], 1000.0 * n.start.trans[i], 1e-5) << i;
  }
  EXPECT_NEAR(p.start.rel_rot_mean, n.start.rel_rot_mean, 1e-6);
  EXPECT_NEAR(p.start.common_trans, 1000.0 * n.start.common_trans, 1e-5);
  // A native scene records no object size, and 0 stands for that.
  EXPECT_EQ(n.object_size, 0.0);
  ASSERT_TRUE(p.refined.present);
  ASSERT_TRUE(n.refined.present);
  EXPECT_NEAR(p.refined.trans_max, 1000.0 * n.refined.trans_max, 1e-5);
  ASSERT_TRUE(p.color.present);
  // Shows that the colour error is real before the two are compared, so that the equality below is
  // not one of two zeros.
  EXPECT_GT(p.color.rmse, 1.0);
  EXPECT_DOUBLE_EQ(p.color.rmse, n.color.rmse);
  EXPECT_EQ(p.color.counted, n.color.counted);
  ASSERT_TRUE(p.photometric.present);
  EXPECT_EQ(p.photometric.pairs, n.photometric.pairs);
  EXPECT_NEAR(p.photometric.mean, n.photometric.mean, 1e-6 * n.photometric.mean);

  // The true poses explain the photographs better than the start poses.
  truth_as_result(project);
  // The result now holds the true poses in place of the start poses, while `p` keeps the earlier
  // figures for the comparison.
  Evaluation t;
  ASSERT_TRUE(evaluate_scene(project.path(), "", t, error)) << error;
  ASSERT_TRUE(t.photometric.present);
  EXPECT_LT(t.photometric.mean, p.photometric.mean);
}

TEST(ColmapEvaluate, ARefinedModelLackingAnImageIsLeftOutAndMissingTruthIsAnError) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(generate_colmap_scene(small_scene(dir.path()), ColmapSceneOptions(), error)) << error;
  truth_as_result(dir);
  std::vector<Camera> cameras;
  std::vector<ColmapView> views;
  read_model(dir.file("out/colmap"), cameras, views);
  // The reader has sorted by id, so this drops image 103, the project's first view.
  views.pop_back();
  ASSERT_TRUE(write_colmap_text(dir.file("out/colmap"), cameras, views, error)) << error;
  Evaluation e;
  // An incomplete result is no error: the call succeeds and only the refined figures are marked as
  // absent. The start poses and the colours do not depend on that model and are still evaluated.
  ASSERT_TRUE(evaluate_scene(dir.path(), "", e, error)) << error;
  EXPECT_TRUE(e.start.present);
  EXPECT_FALSE(e.refined.present);
  EXPECT_TRUE(e.color.present);

  // Without the truth there is nothing to measure against, so the call as a whole must fail and
  // name the missing file.
  fs::remove(dir.file("truth/colmap/images.txt"));
  EXPECT_FALSE(evaluate_scene(dir.path(), "", e, error));
  EXPECT_NE(error.find("images.txt"), std::string::npos) << error;
}

}  // namespace
}  // namespace velunor
