// Tests of the synthetic scene tool: poses, rasteriser, generator and evaluation.
// The tool's sources are compiled in here; its executable is not a library.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <utility>

#include "camera/frames.h"
#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "io/pose_file.h"
#include "io/run_config.h"
#include "tools/evaluate.h"
#include "tools/procedural_mesh.h"
#include "tools/rasterizer.h"
#include "tools/scene_generator.h"
#include "tools/scene_io.h"

namespace velunor {
namespace {

using test::max_abs_diff;
using test::ScratchDir;

// The axis may have any length other than zero, because it is normalised here: AngleAxisd gives a
// true rotation only for a unit axis. The angle is in degrees and is turned into radians on the
// way.
Eigen::Matrix4d pose_from(double angle_deg, const Eigen::Vector3d& axis, const Eigen::Vector3d& t) {
  return make_pose(
      Eigen::AngleAxisd(angle_deg * EIGEN_PI / 180.0, axis.normalized()).toRotationMatrix(), t);
}

// ---- pose convention ----

TEST(PoseConvention, PosesSurviveTheFileRoundTrip) {
  ScratchDir dir;
  const Poses truth = orbit_poses(5, 1.2);
  Poses file_poses;
  // The file holds another convention than cam_from_mesh, so each pose is converted before writing
  // and converted back after reading. The 1e-12 bound holds only if the two conversions undo each
  // other and the text keeps nearly all digits of a double.
  for (const Eigen::Matrix4d& P : truth) file_poses.push_back(file_pose_from_cam_from_mesh(P));
  std::string error;
  ASSERT_TRUE(write_pose_file(file_poses, dir.file("p.txt"), error)) << error;
  Poses read;
  ASSERT_TRUE(read_scene_poses(dir.file("p.txt"), read, error)) << error;
  // This is fatal on purpose: the loop below indexes both lists by the length of truth.
  ASSERT_EQ(read.size(), truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i)
    EXPECT_LT(max_abs_diff(cam_from_mesh_from_file(read[i]), truth[i]), 1e-12) << "view " << i;
}

TEST(PoseConvention, OrbitCamerasLookAtTheOriginWithRotations) {
  const double distance = 1.3;
  const Poses poses = orbit_poses(8, distance);
  ASSERT_EQ(poses.size(), 8u);
  for (const Eigen::Matrix4d& P : poses) {
    const Eigen::Matrix3d R = P.topLeftCorner<3, 3>();
    EXPECT_LT(max_abs_diff(R * R.transpose(), Eigen::Matrix3d::Identity()), 1e-12);
    EXPECT_NEAR(R.determinant(), 1.0, 1e-12);
    // The origin lies straight ahead at the orbit distance.
    EXPECT_LT(max_abs_diff(P.topRightCorner<3, 1>(), Eigen::Vector3d(0, 0, distance)), 1e-12);
  }
}

TEST(PoseConvention, PerturbationHasTheRequestedSize) {
  const Eigen::Matrix4d P = pose_from(20, {1, 1, 0}, {0.1, 0.2, 1.0});
  for (const auto& [deg, trans] : std::vector<std::pair<double, double>>{
           {0.5, 0.005}, {1.5, 0.015}, {0.0, 0.0}, {10.0, 0.1}}) {
    const Eigen::Matrix4d Q = perturb_pose(P, deg, trans, 7);
    // D is the motion applied on the camera side, Q = D P. Its translation is measured instead of
    // the difference of the two translation columns, because the rotation also swings P's own
    // translation: at 10 degrees that column difference would be well away from the requested 0.1.
    const Eigen::Matrix4d D = Q * P.inverse();
    const double rot = rotation_error_deg(Q.topLeftCorner<3, 3>(), P.topLeftCorner<3, 3>());
    // The zero case needs an angle measure that stays exact near no rotation. An arc cosine of the
    // trace turns a rounding error of 1e-16 into about 1e-6 degrees, which would fail this bound.
    EXPECT_NEAR(rot, deg, 1e-9);
    const double moved = D.topRightCorner<3, 1>().norm();
    EXPECT_NEAR(moved, trans, 1e-12);
  }
}

TEST(Evaluate, RotationErrorOfKnownAngles) {
  const Eigen::Matrix3d R_true = pose_from(40, {0.2, 1, 0.1}, {0, 0, 0}).topLeftCorner<3, 3>();
  for (double angle : {0.0, 0.01, 0.5, 30.0, 179.0}) {
    const Eigen::Matrix3d D =
        Eigen::AngleAxisd(angle * EIGEN_PI / 180.0, Eigen::Vector3d(1, -1, 2).normalized())
            .toRotationMatrix();
    // The relative rotation of D * R_true against R_true is D itself, so the expected angle is the
    // one D was built with, whatever R_true is.
    EXPECT_NEAR(rotation_error_deg(D * R_true, R_true), angle, 1e-8) << angle;
  }
  // A slightly non-orthonormal estimate, as refinement leaves it, measures its rotation.
  const Eigen::Matrix3d scaled = 1.001 * R_true;
  // The relative matrix is 1.001 times the identity, with trace 3.003. A bare acos((trace - 1) /
  // 2) would be asked for acos(1.0015) and give NaN, so the scale has to be dealt with before the
  // angle is taken.
  EXPECT_NEAR(rotation_error_deg(scaled, R_true), 0.0, 1e-8);
}

// ---- rasteriser ----

struct TriangleScene {
  // One vertex per row, in the units of the camera pose's translation.
  Eigen::MatrixXd V;
  // Each row holds three row numbers of V. Their order sets the winding, and with it the side the
  // normal points to.
  Eigen::MatrixXi F;
  // One RGB colour per row of V, with channels from 0 to 1.
  Eigen::MatrixXd C;
};

// A fronto-parallel triangle at depth z (identity camera pose), with one colour per corner.
TriangleScene triangle_at(double z, const Eigen::Matrix3d& corner_colors) {
  TriangleScene s;
  s.V.resize(3, 3);
  // The y values sum to zero, -0.1 - 0.1 + 0.2, and so do the x values, so the centroid is (0, 0,
  // z) on the optical axis. The tests rely on this to know which pixel to read.
  s.V << -0.2, -0.1, z, 0.2, -0.1, z, 0.0, 0.2, z;
  s.F.resize(1, 3);
  // With this order (b - a) x (c - a) points along +z, away from a camera at the origin looking
  // down +z. The tests below still expect the triangle to be drawn.
  s.F << 0, 1, 2;
  s.C = corner_colors;
  return s;
}

PinholeCamera small_camera() {
  PinholeCamera camera;
  // At depth 1 the corners of triangle_at fall at (11.5, 13.5), (51.5, 13.5) and (31.5, 43.5), for
  // example 100 * -0.2 + 31.5 = 11.5. At depth 2 they are half as far from the centre. The pixels
  // chosen in the tests depend on these numbers.
  camera.intrinsics = {100.0, 100.0, 31.5, 23.5};
  camera.width = 64;
  camera.height = 48;
  return camera;
}

TEST(Rasterizer, DrawsTheTriangleColorAtItsCentroidAndBackgroundElsewhere) {
  const PinholeCamera camera = small_camera();
  const Eigen::Vector3d rgb(0.9, 0.4, 0.1), background(0.15, 0.2, 0.25);
  Eigen::Matrix3d colors;
  // Equal colours at all three corners take interpolation out of the test; a shading strength of 0
  // below takes out the Lambert term. What remains is the plain colour.
  colors << rgb.transpose(), rgb.transpose(), rgb.transpose();
  const TriangleScene s = triangle_at(1.0, colors);
  std::vector<RasterVertex> projected;
  project_mesh(s.V, camera, projected);
  cv::Mat bgr, depth;
  rasterize_mesh(projected, s.F, s.C, camera, 0.0, background, bgr, depth);
  ASSERT_EQ(bgr.rows, 48);
  ASSERT_EQ(bgr.cols, 64);
  // Centroid (0, 0, 1) projects near pixel (31.5, 23.5); take a pixel centre next to it.
  const cv::Vec3f centre = bgr.at<cv::Vec3f>(23, 31);
  // The image is in OpenCV's BGR order while colours are given as RGB, so channel 0 is compared
  // with z and channel 2 with x.
  EXPECT_NEAR(centre[0], rgb.z(), 1e-6);
  EXPECT_NEAR(centre[1], rgb.y(), 1e-6);
  EXPECT_NEAR(centre[2], rgb.x(), 1e-6);
  EXPECT_NEAR(depth.at<float>(23, 31), 1.0f, 1e-6);
  // Two image corners, a pixel above the triangle, whose top is at row 13.5, and one to its left:
  // near row 23 the triangle spans about columns 18 to 45.
  for (const auto& [row, col] :
       std::vector<std::pair<int, int>>{{0, 0}, {47, 63}, {2, 31}, {23, 5}}) {
    const cv::Vec3f px = bgr.at<cv::Vec3f>(row, col);
    EXPECT_NEAR(px[0], background.z(), 1e-6) << row << "," << col;
    EXPECT_NEAR(px[2], background.x(), 1e-6) << row << "," << col;
    // Undrawn pixels keep an infinite depth, so a vertex in front of bare background counts as
    // nearer than what was drawn there.
    EXPECT_TRUE(std::isinf(depth.at<float>(row, col)));
  }
}

TEST(Rasterizer, InterpolatesCornerColorsAndShadesObliqueFaces) {
  PinholeCamera camera = small_camera();
  Eigen::Matrix3d colors;
  // The corners are pure red, green and blue, so each channel at a pixel is the weight of one
  // corner. At the centroid all three weights are 1/3.
  colors << 1, 0, 0, 0, 1, 0, 0, 0, 1;
  const TriangleScene s = triangle_at(1.0, colors);
  // Put the centroid exactly on a pixel centre.
  camera.intrinsics.cx = 32.0;
  camera.intrinsics.cy = 24.0;
  std::vector<RasterVertex> projected;
  project_mesh(s.V, camera, projected);
  cv::Mat bgr, depth;
  rasterize_mesh(projected, s.F, s.C, camera, 0.0, Eigen::Vector3d::Zero(), bgr, depth);
  const cv::Vec3f centre = bgr.at<cv::Vec3f>(24, 32);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre[c], 1.0 / 3.0, 1e-6);

  // Tilted by 60 degrees the face is darker by the Lambert term.
  Eigen::MatrixXd white = Eigen::MatrixXd::Ones(3, 3);
  // The right-hand factor first moves the triangle's plane to the origin, so that the turn is
  // about its centroid, and the left-hand pose then pushes it back to depth 1. Without that shift
  // the turn would carry the centroid off the axis and away from pixel (24, 32).
  camera.cam_from_mesh = pose_from(60, {0, 1, 0}, {0, 0, 1.0}) *
                         make_pose(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0, 0, -1.0));
  project_mesh(s.V, camera, projected);
  // A strength of 0.4 blends 0.6 of the plain colour with 0.4 times the cosine of the tilt. For
  // white at 60 degrees that is 0.6 + 0.4 * 0.5 = 0.8.
  rasterize_mesh(projected, s.F, white, camera, 0.4, Eigen::Vector3d::Zero(), bgr, depth);
  // The centroid is at the camera origin's optical axis, 1 unit away, seen at 60 degrees.
  EXPECT_NEAR(bgr.at<cv::Vec3f>(24, 32)[1], 0.6 + 0.4 * 0.5, 2e-3);
}

TEST(Rasterizer, NearerSurfaceWinsWhateverTheDrawingOrder) {
  const PinholeCamera camera = small_camera();
  // The column vector is repeated into three columns and then transposed, which gives one row of
  // the same colour for each corner.
  const Eigen::Matrix3d red = Eigen::Vector3d(1, 0, 0).replicate(1, 3).transpose();
  const Eigen::Matrix3d green = Eigen::Vector3d(0, 1, 0).replicate(1, 3).transpose();
  const TriangleScene near = triangle_at(1.0, red), far = triangle_at(2.0, green);
  // The two orders exercise different halves of the depth test: with the near face first the far
  // one must be rejected, and with the far face first the near one must overwrite it.
  for (bool near_first : {true, false}) {
    TriangleScene both;
    both.V.resize(6, 3);
    both.C.resize(6, 3);
    const TriangleScene& a = near_first ? near : far;
    const TriangleScene& b = near_first ? far : near;
    both.V << a.V, b.V;
    both.C << a.C, b.C;
    both.F.resize(2, 3);
    // The second face uses rows 3 to 5 because b's vertices are stacked below a's.
    both.F << 0, 1, 2, 3, 4, 5;
    std::vector<RasterVertex> projected;
    project_mesh(both.V, camera, projected);
    cv::Mat bgr, depth;
    rasterize_mesh(projected, both.F, both.C, camera, 0.0, Eigen::Vector3d::Zero(), bgr, depth);
    EXPECT_NEAR(bgr.at<cv::Vec3f>(23, 31)[2], 1.0, 1e-6) << near_first;
    EXPECT_NEAR(bgr.at<cv::Vec3f>(23, 31)[1], 0.0, 1e-6) << near_first;
    EXPECT_NEAR(depth.at<float>(23, 31), 1.0f, 1e-6);

    // Corners of the far triangle hide behind the near one; the near corners are seen,
    // except those within the margin of the border.
    const VertexFlags seen = depth_visible_vertices(projected, camera, depth, 0.01, 0);
    // Rows of the stacked mesh follow drawing order, so the near triangle's corners start at row 0
    // or row 3 depending on near_first.
    const int near_offset = near_first ? 0 : 3, far_offset = near_first ? 3 : 0;
    for (int k = 0; k < 3; ++k) {
      EXPECT_FALSE(seen[far_offset + k]) << "far corner " << k;
      EXPECT_TRUE(seen[near_offset + k]) << "near corner " << k;
    }
    // The last argument is the border margin in pixels. Corner 0 passes narrowly, being 11.5
    // columns from the left edge.
    const VertexFlags inner = depth_visible_vertices(projected, camera, depth, 0.01, 10);
    EXPECT_TRUE(inner[near_offset + 0]);   // at (11.5, 13.5)
    EXPECT_FALSE(inner[near_offset + 2]);  // at (31.5, 43.5), within 10 pixels of the bottom
  }
}

TEST(Rasterizer, VerticesBehindTheCameraOrOutsideAreNotSeen) {
  const PinholeCamera camera = small_camera();
  Eigen::MatrixXd V(3, 3);
  // The first point is behind the camera, yet dividing by its depth of -1 would put it at (31.5,
  // 23.5), the middle of the image, so only the sign of its depth can reject it. The second lands
  // at column 100 * 5 + 31.5 = 531.5, far outside the 64 columns.
  V << 0, 0, -1.0, 5.0, 0, 1.0, 0, 0, 1.0;
  std::vector<RasterVertex> projected;
  project_mesh(V, camera, projected);
  // A depth map with nothing drawn hides nothing, so the flags below depend on the position of
  // each vertex alone.
  cv::Mat depth(48, 64, CV_32FC1, cv::Scalar(std::numeric_limits<float>::infinity()));
  const VertexFlags seen = depth_visible_vertices(projected, camera, depth, 0.01, 0);
  EXPECT_FALSE(seen[0]);
  EXPECT_FALSE(seen[1]);
  EXPECT_TRUE(seen[2]);
}

// ---- procedural mesh ----

TEST(ProceduralMesh, BlobIsClosedOutwardAndOfTheRequestedSize) {
  for (int requested : {300, 5000}) {
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    make_blob_mesh(requested, 3, 0.6, V, F);
    // The vertex count is only near the request: 270 to 330 for 300. Code that needs the real
    // number has to read V.rows().
    EXPECT_NEAR(V.rows(), requested, 0.1 * requested);
    const Eigen::RowVector3d extent = V.colwise().maxCoeff() - V.colwise().minCoeff();
    EXPECT_NEAR(extent.maxCoeff(), 0.6, 1e-12);
    EXPECT_LT(max_abs_diff(0.5 * (V.colwise().maxCoeff() + V.colwise().minCoeff()),
                           Eigen::RowVector3d::Zero()),
              1e-12);
    // Both bounds are fatal checks, since the loop below uses the entries of F as row numbers of
    // V.
    ASSERT_GE(F.minCoeff(), 0);
    ASSERT_LT(F.maxCoeff(), V.rows());
    // Closed and consistently oriented: every directed edge once, its reverse once.
    std::map<std::pair<int, int>, int> edges;
    // Each triangle forms a tetrahedron with the origin, of signed volume a . (b x c) / 6. Over a
    // closed surface the signed parts add up to the enclosed volume, positive when the triangles
    // wind outward.
    double volume = 0.0;
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
      for (int k = 0; k < 3; ++k) ++edges[{F(f, k), F(f, (k + 1) % 3)}];
      const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
      volume += a.dot(b.cross(c)) / 6.0;
    }
    for (const auto& [edge, count] : edges) {
      // Neighbours with the same orientation run along their shared edge in opposite directions. A
      // count above 1 therefore means a flipped neighbour or an extra triangle on that edge, and a
      // missing reverse means a hole.
      EXPECT_EQ(count, 1);
      EXPECT_EQ(edges.count({edge.second, edge.first}), 1u);
    }
    EXPECT_GT(volume, 0.0);  // outward triangles enclose a positive volume
  }
}

TEST(ProceduralMesh, PatternHasDetailWithinAFewCentimetres) {
  Eigen::MatrixXd V(200, 3);
  // Successive points are sqrt(1^2 + 0.5^2) mm, about 1.12 mm, apart, so 100 of them cover roughly
  // 11 cm.
  for (int i = 0; i < 200; ++i) V.row(i) << 0.001 * i, 0.0005 * i, 0.0;  // a 22 cm line
  const Eigen::MatrixXd C = pattern_colors(V);
  EXPECT_GE(C.minCoeff(), 0.0);
  EXPECT_LE(C.maxCoeff(), 1.0);
  // Clear change within every 11 cm stretch: detail a few centimetres across.
  for (int start = 0; start + 100 <= 200; start += 100) {
    const Eigen::MatrixXd window = C.middleRows(start, 100);
    // The range is taken for each colour channel and the largest is kept, so a change in one
    // channel is enough.
    EXPECT_GT((window.colwise().maxCoeff() - window.colwise().minCoeff()).maxCoeff(), 0.2);
  }
}

// ---- files ----

TEST(SceneIo, ColoredPlyRoundTripAndBadFiles) {
  ScratchDir dir;
  Eigen::MatrixXd V(3, 3), C(3, 3);
  V << 0, 0, 0, 1.5, -2.25, 3.125, 1e-9, 7, -8;
  C << 0, 0.5, 1, 1, 0.2, 0, 0.004, 0.996, 0.5;
  Eigen::MatrixXi F(1, 3);
  F << 0, 1, 2;
  std::string error;
  ASSERT_TRUE(write_rgb_ply(dir.file("a.ply"), V, F, C, error)) << error;
  Eigen::MatrixXd V2, C2;
  ASSERT_TRUE(read_rgb_ply(dir.file("a.ply"), V2, C2, error)) << error;
  // Exact equality needs the coordinates stored as doubles: 1e-9 would not survive a trip through
  // a float.
  EXPECT_EQ(max_abs_diff(V2, V), 0.0);
  // The writer takes colours from 0 to 1 but the reader returns levels from 0 to 255, rounded to
  // whole numbers: 0.004 * 255 = 1.02 comes back as 1. Callers that write back what they read must
  // divide by 255 first.
  EXPECT_EQ(max_abs_diff(C2, (C * 255.0).array().round().matrix()), 0.0);

  const std::string whole = test::read_file(dir.file("a.ply"));
  const std::string header_end = "end_header\n";
  // This is the offset of the first byte after the header. Keeping 40 bytes from there cuts the
  // vertex data short, since three vertices need 72 bytes for their coordinates alone.
  const std::size_t body = whole.find(header_end) + header_end.size();
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"short.ply", whole.substr(0, body + 40)},
      {"ascii.ply", "ply\nformat ascii 1.0\nelement vertex 0\nend_header\n"},
      {"nocolor.ply",
       "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\n"
       "property float y\nproperty float z\nend_header\n0000000000000"},
      {"nothing.ply", "PLY?"},
      {"noend.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 1\n"},
  };
  for (const auto& [name, text] : bad) {
    // Clearing the message makes sure that the name found below comes from this call and not from
    // an earlier failure.
    error.clear();
    EXPECT_FALSE(read_rgb_ply(dir.write(name, text), V2, C2, error)) << name;
    EXPECT_NE(error.find(name), std::string::npos) << error;
  }
  EXPECT_FALSE(read_rgb_ply(dir.file("missing.ply"), V2, C2, error));
}

TEST(SceneIo, VertexFlagsRoundTripAndRejectGarbage) {
  ScratchDir dir;
  const VertexFlags flags = {true, false, false, true, true};
  std::string error;
  ASSERT_TRUE(write_vertex_flags(dir.file("f.txt"), flags, error));
  VertexFlags read;
  ASSERT_TRUE(read_vertex_flags(dir.file("f.txt"), read, error)) << error;
  EXPECT_EQ(read, flags);
  // The file is a count followed by that many flags. The bad texts are an empty file, a negative
  // count, fewer flags than counted, a flag other than 0 or 1, and something that is not a number.
  for (const char* text : {"", "-1\n", "3\n1\n0\n", "2\n1\n2\n", "x"})
    EXPECT_FALSE(read_vertex_flags(dir.write("bad.txt", text), read, error)) << text;
}

// ---- generator and evaluation ----

SceneOptions tiny_scene(const std::string& out_dir) {
  // Options not set here keep their defaults, and the evaluation tests count on that: they expect
  // the default start rotation error of 0.5 degrees.
  SceneOptions o;
  o.out_dir = out_dir;
  o.vertices = 300;
  o.views = 2;
  o.width = 160;
  o.height = 120;
  return o;
}

TEST(SceneGenerator, TinySceneFilesExistAndParse) {
  ScratchDir dir;
  SceneOptions o = tiny_scene(dir.path());
  // Image noise would change the background pixels, and the border check below compares them
  // exactly.
  o.noise = 0.0;
  std::string error;
  ASSERT_TRUE(generate_scene(o, error)) << error;

  Poses start, truth;
  std::string problem;
  ASSERT_TRUE(read_pose_file(start, dir.file("data/pose.txt"), PoseFileLayout(), &problem));
  EXPECT_EQ(problem, "");
  EXPECT_EQ(start.size(), 2u);
  ASSERT_TRUE(read_scene_poses(dir.file("truth/true_poses.txt"), truth, error)) << error;
  EXPECT_EQ(truth.size(), 2u);

  RunConfig config;
  ASSERT_TRUE(read_run_config_file(dir.file("data/init_velunor.txt"), config));
  // The paths start from the scene folder, not from data/ where the config file itself lies.
  EXPECT_EQ(config.meshfile, "./data/out.obj");
  EXPECT_EQ(config.posefile, "./data/pose.txt");
  EXPECT_EQ(config.out_dir, "./out");
  EXPECT_EQ(config.iter_max, o.iter_max);
  EXPECT_EQ(config.iter_max_T, o.iter_max_T);
  const Intrinsics K = scene_intrinsics(160, 120);
  // These comparisons allow only a few units in the last place, so the config text must carry the
  // intrinsics with almost all their digits.
  EXPECT_DOUBLE_EQ(config.intrinsic_params.fx, K.fx);
  EXPECT_DOUBLE_EQ(config.intrinsic_params.fy, K.fy);
  EXPECT_DOUBLE_EQ(config.intrinsic_params.cx, K.cx);
  EXPECT_DOUBLE_EQ(config.intrinsic_params.cy, K.cy);

  Eigen::MatrixXd V_true, C_true;
  ASSERT_TRUE(read_rgb_ply(dir.file("truth/true_colors.ply"), V_true, C_true, error)) << error;
  VertexFlags seen;
  ASSERT_TRUE(read_vertex_flags(dir.file("truth/seen_vertices.txt"), seen, error)) << error;
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(V_true.rows()));
  EXPECT_GT(std::count(seen.begin(), seen.end(), true), V_true.rows() / 2);
  // The OBJ holds the same vertices, one "v" line each.
  std::istringstream obj(test::read_file(dir.file("data/out.obj")));
  std::string line;
  // Only lines beginning with "v " are counted; the space keeps texture (vt) and normal (vn) lines
  // out.
  long v_lines = 0;
  while (std::getline(obj, line)) v_lines += line.rfind("v ", 0) == 0;
  EXPECT_EQ(v_lines, V_true.rows());

  const cv::Vec3b background(38, 38, 38);
  for (int i = 0; i < 2; ++i) {
    const cv::Mat image =
        cv::imread(dir.file("data/color" + std::to_string(i) + ".png"), cv::IMREAD_COLOR);
    // imread reports failure by returning an empty image, so this fatal size check also guards the
    // pixel reads below.
    ASSERT_EQ(image.cols, 160);
    ASSERT_EQ(image.rows, 120);
    // The object stays inside the image: the border rows and columns are background.
    for (int x = 0; x < 160; ++x) {
      EXPECT_EQ(image.at<cv::Vec3b>(0, x), background);
      EXPECT_EQ(image.at<cv::Vec3b>(119, x), background);
    }
    for (int y = 0; y < 120; ++y) {
      EXPECT_EQ(image.at<cv::Vec3b>(y, 0), background);
      EXPECT_EQ(image.at<cv::Vec3b>(y, 159), background);
    }
    // ... and it fills a good part of it.
    EXPECT_NE(image.at<cv::Vec3b>(60, 80), background);
  }
}

TEST(SceneGenerator, GivenMeshIsCentredAndScaledInInputOrder) {
  ScratchDir dir;
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  make_blob_mesh(400, 5, 3.0, V, F);
  // The blob comes out centred and 3 units across, so it needs this offset for the test to show
  // that centring happens as well as scaling.
  V.rowwise() += Eigen::RowVector3d(10, -4, 2);
  std::string error;
  ASSERT_TRUE(write_obj(dir.file("big.obj"), V, F, error)) << error;
  SceneOptions o = tiny_scene(dir.file("scene"));
  o.mesh_path = dir.file("big.obj");
  ASSERT_TRUE(generate_scene(o, error)) << error;
  Eigen::MatrixXd V_out, C_out;
  ASSERT_TRUE(read_rgb_ply(dir.file("scene/truth/true_colors.ply"), V_out, C_out, error));
  ASSERT_EQ(V_out.rows(), V.rows());
  // The expected result applies the same normalisation to the unsaved vertices. Comparing row by
  // row then proves that the vertex order survived, and the tight bound that the OBJ text kept the
  // precision.
  Eigen::MatrixXd expected = V;
  normalize_mesh(expected, kSceneObjectSize);
  EXPECT_LT(max_abs_diff(V_out, expected), 1e-12);

  o.mesh_path = dir.file("missing.obj");
  o.out_dir = dir.file("other");
  EXPECT_FALSE(generate_scene(o, error));
  EXPECT_NE(error.find("missing.obj"), std::string::npos) << error;
  // A mesh that cannot be read must leave no output folder behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("other")));
}

TEST(SceneGenerator, SameSeedSameScene) {
  ScratchDir a, b, c;
  std::string error;
  SceneOptions o = tiny_scene(a.path());
  ASSERT_TRUE(generate_scene(o, error)) << error;
  // Only the folder changes between the first two runs, so the byte comparison also fails if a
  // compared file mentions where it was written.
  o.out_dir = b.path();
  ASSERT_TRUE(generate_scene(o, error)) << error;
  o.out_dir = c.path();
  o.seed = 2;
  ASSERT_TRUE(generate_scene(o, error)) << error;
  for (const char* name : {"data/pose.txt", "data/color1.png", "data/out.obj"}) {
    EXPECT_EQ(test::read_file(a.file(name)), test::read_file(b.file(name))) << name;
    EXPECT_NE(test::read_file(a.file(name)), test::read_file(c.file(name))) << name;
  }
}

// --help after a verb prints that verb's usage and ends well, wherever it stands among the
// options; it never makes a scene. A verb's option without its value is still an error.
TEST(SceneTool, HelpWorksForTheToolAndEachVerb) {
  struct Case {
    std::vector<std::string> args;
    // The exit status: 0 for help, 2 for a usage error.
    int status;
    std::string out_has;      // empty: standard output must be empty
    std::string out_lacks;    // what the verb's usage must not show
    std::string err_has;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "velunor_scene generate --out DIR", "", ""},
      {{"-h"}, 0, "velunor_scene evaluate --scene DIR", "", ""},
      {{"generate", "--help"}, 0, "velunor_scene generate --out DIR", "evaluate", ""},
      {{"generate", "--out", "scene", "-h"}, 0, "--shape blob|facade", "evaluate", ""},
      {{"evaluate", "--help"}, 0, "velunor_scene evaluate --scene DIR", "generate", ""},
      {{"evaluate", "--one-line", "--help"}, 0, "--baseline-colors", "generate", ""},
      {{"generate", "--views"}, 2, "", "", "--views needs a value"},
      {{"help"}, 2, "", "", "unknown verb help"},
  };
  for (const Case& c : cases) {
    // Each case runs in a fresh working folder, so a "scene" folder made by one case cannot be
    // blamed on another.
    test::ScratchDir dir;
    const test::ProgramResult r =
        test::run_program(test::build_path("velunor_scene"), c.args, dir.path());
    const std::string context = c.args.front() + " " + c.args.back();
    EXPECT_EQ(r.status, c.status) << context << ": " << r.err;
    if (c.out_has.empty()) {
      EXPECT_TRUE(r.out.empty()) << context;
    } else {
      EXPECT_NE(r.out.find(c.out_has), std::string::npos) << context << ":\n" << r.out;
    }
    // The guard is needed because searching for an empty string succeeds at position 0, which
    // would fail the check for cases that leave out_lacks empty.
    if (!c.out_lacks.empty()) {
      EXPECT_EQ(r.out.find(c.out_lacks), std::string::npos) << context;
    }
    if (c.status == 0) {
      EXPECT_TRUE(r.err.empty()) << context << ": " << r.err;
    } else {
      EXPECT_NE(r.err.find(c.err_has), std::string::npos) << context << ": " << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("scene"))) << context;
  }
}

TEST(SceneGenerator, RejectsBadOptionsAndUnwritableFolders) {
  ScratchDir dir;
  std::string error;
  SceneOptions o = tiny_scene(dir.path());
  o.views = 0;
  EXPECT_FALSE(generate_scene(o, error));
  // A path below a plain file cannot be created whatever rights the user has, so this fails even
  // for a superuser, unlike a read-only folder.
  o = tiny_scene(dir.write("file", "x") + "/scene");  // a folder below a plain file
  EXPECT_FALSE(generate_scene(o, error));
  EXPECT_NE(error.find("file/scene"), std::string::npos) << error;
}

// Copies the truth into out/ as if a run had recovered it exactly.
void copy_truth_as_result(const ScratchDir& dir) {
  namespace fs = std::filesystem;
  // copy_file does not create missing folders, and it throws if the target exists, so this helper
  // can be used once per scene folder.
  fs::create_directories(dir.file("out"));
  fs::copy_file(dir.file("truth/true_poses.txt"), dir.file("out/refined_poses.txt"));
  fs::copy_file(dir.file("truth/true_colors.ply"), dir.file("out/colored_mesh.ply"));
}

TEST(Evaluate, SceneAgainstItsOwnTruthHasNoError) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(generate_scene(tiny_scene(dir.path()), error)) << error;
  copy_truth_as_result(dir);
  Evaluation e;
  ASSERT_TRUE(evaluate_scene(dir.path(), "", e, error)) << error;
  // The presence flags are checked first because the figures mean something only when the matching
  // result files were found.
  ASSERT_TRUE(e.refined.present);
  ASSERT_TRUE(e.color.present);
  EXPECT_LT(e.refined.rot_max, 1e-9);
  EXPECT_LT(e.refined.trans_max, 1e-12);
  EXPECT_EQ(e.color.rmse, 0.0);
  EXPECT_GT(e.color.counted, 0);
  // The start poses are off by the default perturbation.
  EXPECT_NEAR(e.start.rot_mean, 0.5, 1e-9);
  // Mean and maximum agree because each view is turned by the same angle; only the direction may
  // differ.
  EXPECT_NEAR(e.start.rot_max, 0.5, 1e-9);
  EXPECT_GT(e.start.trans_mean, 0.001);
  EXPECT_FALSE(e.baseline.present);

  std::ostringstream line;
  print_evaluation(e, true, line);
  std::map<std::string, double> values;
  std::istringstream pairs(line.str());
  std::string pair;
  while (pairs >> pair) {
    // Each token must be key=value with a numeric value, since stod throws on anything else.
    const std::size_t eq = pair.find('=');
    ASSERT_NE(eq, std::string::npos) << pair;
    values[pair.substr(0, eq)] = std::stod(pair.substr(eq + 1));
  }
  for (const char* key : {"refined_rot_max", "refined_trans_max", "color_rmse"}) {
    ASSERT_EQ(values.count(key), 1u) << key;
    EXPECT_LT(values[key], 1e-9) << key;
  }
  // The bound is looser than for the struct above, which leaves room for rounding in the printed
  // text.
  EXPECT_NEAR(values["start_rot_mean"], 0.5, 1e-5);
  EXPECT_EQ(values["seen"], e.color.counted);
  const std::string text = line.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(Evaluate, ColorErrorIsMeasuredOnSeenVerticesOnly) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(generate_scene(tiny_scene(dir.path()), error)) << error;
  copy_truth_as_result(dir);
  Eigen::MatrixXd V, C;
  ASSERT_TRUE(read_rgb_ply(dir.file("truth/true_colors.ply"), V, C, error));
  VertexFlags seen;
  ASSERT_TRUE(read_vertex_flags(dir.file("truth/seen_vertices.txt"), seen, error));
  // A baseline off by 10 levels in every channel of the seen vertices, and far off elsewhere.
  Eigen::MatrixXd shifted(C.rows(), 3);
  for (Eigen::Index i = 0; i < C.rows(); ++i)
    for (int k = 0; k < 3; ++k) {
      const double c = C(i, k);
      // The shift goes towards the middle of the range, 200 to 190 and 120 to 130, so no level
      // leaves 0 to 255 and is clipped. The expected error is then sqrt(mean of 10^2) = 10
      // exactly, and unseen vertices, whose colours are inverted, would spoil it if they were
      // counted.
      shifted(i, k) = seen[i] ? (c > 127 ? c - 10 : c + 10) : 255 - c;
    }
  // No faces are needed, as the colour comparison goes vertex by vertex.
  Eigen::MatrixXi F(0, 3);
  ASSERT_TRUE(write_rgb_ply(dir.file("baseline.ply"), V, F, shifted / 255.0, error));
  Evaluation e;
  ASSERT_TRUE(evaluate_scene(dir.path(), dir.file("baseline.ply"), e, error)) << error;
  ASSERT_TRUE(e.baseline.present);
  EXPECT_NEAR(e.baseline.rmse, 10.0, 1e-9);

  // A baseline of another vertex count is an error naming it.
  ASSERT_TRUE(write_rgb_ply(dir.file("small.ply"), V.topRows(3), F, C.topRows(3) / 255.0, error));
  EXPECT_FALSE(evaluate_scene(dir.path(), dir.file("small.ply"), e, error));
  EXPECT_NE(error.find("small.ply"), std::string::npos);
}

TEST(Evaluate, MissingResultsAreLeftOutAndMissingTruthIsAnError) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(generate_scene(tiny_scene(dir.path()), error)) << error;
  Evaluation e;
  ASSERT_TRUE(evaluate_scene(dir.path(), "", e, error)) << error;
  // The generator writes the start poses and the truth but no out/ results, so only the start
  // figures are present here, and the evaluation still succeeds.
  EXPECT_TRUE(e.start.present);
  EXPECT_FALSE(e.refined.present);
  EXPECT_FALSE(e.color.present);
  std::filesystem::remove(dir.file("truth/true_poses.txt"));
  EXPECT_FALSE(evaluate_scene(dir.path(), "", e, error));
  EXPECT_NE(error.find("true_poses.txt"), std::string::npos) << error;
}

}  // namespace
}  // namespace velunor
