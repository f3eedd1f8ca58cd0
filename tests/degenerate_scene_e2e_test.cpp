// Whole headless runs on scenes whose geometry or views are degenerate: each must run to the
// end, leave finite poses and sound colours, and print no NaN.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <sstream>

#include "helpers/run_checks.h"
#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "io/ply_writer.h"
#include "io/pose_file.h"

namespace velunor::test {

namespace {

constexpr int kWidth = 64, kHeight = 48;

// A scene in the frame of a camera with the identity file pose (x right, y down, z forward);
// it is shifted into the mesh frame the program expects when written.
struct Scene {
  Eigen::MatrixXd V;                 // n x 3
  Eigen::MatrixXi F;                 // m x 3, 0-based
  Poses views;                       // file poses (camera to shifted mesh frame)
  std::vector<cv::Scalar> uniform;   // per view a uniform colour; empty: textured views
  int iter_max = 2;
  int iter_max_T = 5;
  bool as_ply = false;
};

// A bumpy g x g patch `depth` in front of the camera, 0.4 wide and 0.3 high.
void patch(Scene& s, int g, double depth) {
  const Eigen::Index base = s.V.rows();
  s.V.conservativeResize(base + g * g, 3);
  for (int r = 0; r < g; ++r)
    for (int c = 0; c < g; ++c) {
      const double x = -0.2 + 0.4 * c / (g - 1), y = -0.15 + 0.3 * r / (g - 1);
      s.V.row(base + r * g + c) << x, y, depth + 0.03 * std::sin(9 * x) * std::cos(7 * y);
    }
  const Eigen::Index f0 = s.F.rows();
  s.F.conservativeResize(f0 + 2 * (g - 1) * (g - 1), 3);
  Eigen::Index f = f0;
  for (int r = 0; r + 1 < g; ++r)
    for (int c = 0; c + 1 < g; ++c) {
      const int i = static_cast<int>(base) + r * g + c;
      s.F.row(f++) << i, i + 1, i + g;
      s.F.row(f++) << i + 1, i + g + 1, i + g;
    }
}

void add_faces(Scene& s, const std::vector<Eigen::Vector3i>& faces) {
  const Eigen::Index f0 = s.F.rows();
  s.F.conservativeResize(f0 + static_cast<Eigen::Index>(faces.size()), 3);
  for (size_t k = 0; k < faces.size(); ++k) s.F.row(f0 + static_cast<Eigen::Index>(k)) = faces[k].transpose();
}

void add_vertices(Scene& s, const std::vector<Eigen::Vector3d>& points) {
  const Eigen::Index n0 = s.V.rows();
  s.V.conservativeResize(n0 + static_cast<Eigen::Index>(points.size()), 3);
  for (size_t k = 0; k < points.size(); ++k) s.V.row(n0 + static_cast<Eigen::Index>(k)) = points[k].transpose();
}

Eigen::Matrix4d view_at(const Eigen::Vector3d& position, const Eigen::Matrix3d& R = Eigen::Matrix3d::Identity()) {
  Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
  M.topLeftCorner<3, 3>() = R;
  M.topRightCorner<3, 1>() = position;
  return M;
}

cv::Mat textured_view(int v) {
  cv::Mat image(kHeight, kWidth, CV_8UC3);
  for (int r = 0; r < kHeight; ++r)
    for (int c = 0; c < kWidth; ++c) {
      const double a = std::sin(0.5 * c + v) * std::cos(0.4 * r);
      // Kept away from 0, so that a vertex some view sees is never black.
      image.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(130 + 80 * a),
                                            static_cast<uchar>(130 - 70 * a),
                                            static_cast<uchar>(60 + (c * 3 + r * 5) % 150));
    }
  return image;
}

void write_scene(const ScratchDir& dir, const Scene& s) {
  std::filesystem::create_directories(dir.file("data"));
  const Eigen::RowVector3d shift(1.5, 1.5, -0.5);  // undoes the program's pose offset
  const Eigen::MatrixXd V = s.V.rowwise() + shift;
  const std::string mesh = s.as_ply ? "./data/mesh.ply" : "./data/mesh.obj";
  std::string error;
  if (s.as_ply) {
    ASSERT_TRUE(write_colored_ply(dir.file(mesh), V, s.F, Eigen::MatrixXd::Zero(V.rows(), 3), error))
        << error;
  } else {
    std::ostringstream obj;
    obj.precision(17);
    for (Eigen::Index i = 0; i < V.rows(); ++i)
      obj << "v " << V(i, 0) << ' ' << V(i, 1) << ' ' << V(i, 2) << '\n';
    for (Eigen::Index f = 0; f < s.F.rows(); ++f)
      obj << "f " << s.F(f, 0) + 1 << ' ' << s.F(f, 1) + 1 << ' ' << s.F(f, 2) + 1 << '\n';
    dir.write(mesh, obj.str());
  }
  ASSERT_TRUE(write_pose_file(s.views, dir.file("data/pose.txt"), error)) << error;
  for (size_t v = 0; v < s.views.size(); ++v) {
    const cv::Mat image = s.uniform.empty()
                              ? textured_view(static_cast<int>(v))
                              : cv::Mat(kHeight, kWidth, CV_8UC3, s.uniform[v]);
    ASSERT_TRUE(cv::imwrite(dir.file("data/color" + std::to_string(v) + ".png"), image));
  }
  std::ostringstream cfg;
  cfg << mesh << " ./data/pose.txt ./out " << s.iter_max << ' ' << s.iter_max_T << " 57.6 57.6 "
      << kWidth / 2.0 << ' ' << kHeight / 2.0 << '\n';
  dir.write("data/init_velunor.txt", cfg.str());
}

// What a finished run left behind.
struct Result {
  ProgramResult run;
  std::vector<cv::Vec3b> colors;  // red, green, blue per vertex
  Poses refined;
};

int count_colored(const std::vector<cv::Vec3b>& colors) {
  int n = 0;
  for (const cv::Vec3b& c : colors) n += c != cv::Vec3b(0, 0, 0) ? 1 : 0;
  return n;
}

int count_of(const std::vector<cv::Vec3b>& colors, const cv::Vec3b& wanted) {
  int n = 0;
  for (const cv::Vec3b& c : colors)
    n += cv::norm(cv::Vec3i(c) - cv::Vec3i(wanted), cv::NORM_INF) <= 1 ? 1 : 0;
  return n;
}

void expect_same_pose(const Eigen::Matrix4d& got, const Eigen::Matrix4d& want) {
  EXPECT_LT(max_abs_diff(got, want), 1e-9) << got;
}

struct DegenerateCase {
  const char* name;
  Scene (*make)();
  void (*check)(const Scene& scene, const Result& result);
};

// Degenerate faces (a repeated corner, all corners equal, three corners on a line) and
// vertices no face uses, some of them in view.
Scene zero_area_faces_and_isolated_vertices() {
  Scene s;
  patch(s, 12, 1.0);
  add_vertices(s, {{-0.1, 0.0, 0.9}, {0.0, 0.0, 0.9}, {0.1, 0.0, 0.9},  // on a line
                   {0.05, 0.05, 0.95}, {0.3, 0.3, -2.0}, {0.0, 0.0, 0.0}});
  add_faces(s, {{0, 0, 1}, {5, 5, 5}, {144, 145, 146}, {146, 145, 144}, {12, 13, 12}});
  s.views = {view_at({0, 0, 0}), view_at({0.02, -0.01, 0})};
  return s;
}

void expect_patch_colored_and_isolated_vertices_sound(const Scene&, const Result& r) {
  EXPECT_GT(count_colored(r.colors), 100) << "the 144 vertex patch is mostly in view";
  // The vertex behind the cameras and the one at the camera centre are never seen.
  EXPECT_EQ(r.colors[148], cv::Vec3b(0, 0, 0));
  EXPECT_EQ(r.colors[149], cv::Vec3b(0, 0, 0));
}

// Every vertex twice; faces alternate between the copies.
Scene duplicate_vertices() {
  Scene s;
  patch(s, 10, 1.0);
  const Eigen::Index n = s.V.rows();
  s.V.conservativeResize(2 * n, 3);
  s.V.bottomRows(n) = s.V.topRows(n).eval();
  for (Eigen::Index f = 1; f < s.F.rows(); f += 2) s.F.row(f).array() += static_cast<int>(n);
  s.views = {view_at({0, 0, 0}), view_at({0.02, 0.01, 0})};
  s.as_ply = true;
  return s;
}

void expect_copies_alike(const Scene& s, const Result& r) {
  const size_t n = static_cast<size_t>(s.V.rows()) / 2;
  EXPECT_GT(count_colored(r.colors), static_cast<int>(n));
  for (size_t k = 0; k < n; ++k) EXPECT_EQ(r.colors[k], r.colors[k + n]) << "vertex " << k;
}

Scene mesh_behind_every_camera() {
  Scene s;
  patch(s, 10, -1.0);
  s.views = {view_at({0, 0, 0}), view_at({0.05, 0, 0.2})};
  return s;
}

// A closed box around the first camera, which the second sees from outside.
Scene camera_inside_the_mesh() {
  Scene s;
  const Eigen::Matrix3d turns[6] = {
      Eigen::Matrix3d::Identity(),
      Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitY()).toRotationMatrix(),
      Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitY()).toRotationMatrix(),
      Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitY()).toRotationMatrix(),
      Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()).toRotationMatrix(),
      Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitX()).toRotationMatrix()};
  for (const Eigen::Matrix3d& R : turns) {
    Scene side;
    patch(side, 8, 0.5);
    // Stretched to a 1 x 1 square, so that the six sides meet in a closed shell.
    side.V.col(0) *= 0.5 / 0.2;
    side.V.col(1) *= 0.5 / 0.15;
    const Eigen::Index base = s.V.rows();
    s.V.conservativeResize(base + side.V.rows(), 3);
    s.V.bottomRows(side.V.rows()) = side.V * R.transpose();
    const Eigen::Index f0 = s.F.rows();
    s.F.conservativeResize(f0 + side.F.rows(), 3);
    s.F.bottomRows(side.F.rows()) = side.F.array() + static_cast<int>(base);
  }
  s.views = {view_at({0, 0, 0}), view_at({0, 0, -2.5})};
  return s;
}

void expect_inside_and_outside_views_see_walls(const Scene&, const Result& r) {
  EXPECT_GT(count_colored(r.colors), 20);
}

// The second view looks away from the mesh.
Scene view_that_sees_nothing() {
  Scene s;
  patch(s, 12, 1.0);
  s.views = {view_at({0, 0, 0}),
             view_at({0, 0, 0}, Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitY()).toRotationMatrix())};
  return s;
}

void expect_blind_view_kept(const Scene& s, const Result& r) {
  EXPECT_GT(count_colored(r.colors), 100);
  expect_same_pose(r.refined[1], s.views[1]);
}

// Uniform views of two colours, the second moved sideways: the vertices each view sees alone
// carry its colour, the shared ones the mean.
Scene vertices_seen_by_one_view_only() {
  Scene s;
  patch(s, 16, 1.0);
  s.views = {view_at({-0.3, 0, 0}), view_at({0.3, 0, 0})};
  s.uniform = {cv::Scalar(200, 100, 40), cv::Scalar(20, 60, 240)};  // blue, green, red
  return s;
}

void expect_single_view_colors(const Scene&, const Result& r) {
  const cv::Vec3b only_0(40, 100, 200), only_1(240, 60, 20), both(140, 80, 110);  // red first
  EXPECT_GT(count_of(r.colors, only_0), 0);
  EXPECT_GT(count_of(r.colors, only_1), 0);
  EXPECT_GT(count_of(r.colors, both), 0);
  EXPECT_EQ(count_of(r.colors, only_0) + count_of(r.colors, only_1) + count_of(r.colors, both),
            count_colored(r.colors));
}

// A fan of three triangles whose centre is the only vertex the first view sees; the second
// view, from further back, sees them whole.
Scene view_that_sees_a_single_vertex() {
  Scene s;
  add_vertices(s, {{0.0, 0.0, 1.0}, {1.0, 0.1, 1.0}, {0.1, 1.0, 1.0}, {-1.0, -1.0, 1.0}});
  add_faces(s, {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}});
  s.views = {view_at({0, 0, 0}), view_at({0, 0, -5})};
  return s;
}

// Three equations cannot fix six pose parameters: the first view's refinement finds its system
// singular and keeps the pose.
void expect_centre_seen_and_first_pose_kept(const Scene& s, const Result& r) {
  EXPECT_NE(r.colors[0], cv::Vec3b(0, 0, 0));
  expect_same_pose(r.refined[0], s.views[0]);
}

Scene no_refinement_iterations() {
  Scene s;
  patch(s, 10, 1.0);
  s.views = {view_at({0, 0, 0}), view_at({0.02, 0, 0})};
  s.iter_max_T = 0;
  return s;
}

void expect_no_steps_and_poses_kept(const Scene& s, const Result& r) {
  const std::regex step(R"(\d+ -?\d+\.\d{6}|aita:= .*)");
  for (const std::string& line : split_lines(r.run.out)) EXPECT_FALSE(std::regex_match(line, step)) << line;
  for (size_t v = 0; v < s.views.size(); ++v) expect_same_pose(r.refined[v], s.views[v]);
  EXPECT_GT(count_colored(r.colors), 50);
}

// A thousand outer iterations of a two-triangle mesh.
Scene many_outer_iterations() {
  Scene s;
  patch(s, 2, 1.0);
  s.views = {view_at({0, 0, 0}), view_at({0.02, 0, 0})};
  s.iter_max = 1000;
  return s;
}

void expect_every_iteration(const Scene&, const Result& r) {
  const auto lines = split_lines(r.run.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "find visibility"), 1000);
}

const std::vector<DegenerateCase>& cases() {
  static const std::vector<DegenerateCase> table = {
      {"ZeroAreaFacesAndIsolatedVertices", zero_area_faces_and_isolated_vertices,
       expect_patch_colored_and_isolated_vertices_sound},
      {"DuplicateVertices", duplicate_vertices, expect_copies_alike},
      {"CameraInsideTheMesh", camera_inside_the_mesh, expect_inside_and_outside_views_see_walls},
      {"ViewThatSeesNothing", view_that_sees_nothing, expect_blind_view_kept},
      {"VerticesSeenByOneViewOnly", vertices_seen_by_one_view_only, expect_single_view_colors},
      {"ViewThatSeesASingleVertex", view_that_sees_a_single_vertex,
       expect_centre_seen_and_first_pose_kept},
      {"IterMaxTZero", no_refinement_iterations, expect_no_steps_and_poses_kept},
      {"ThousandOuterIterations", many_outer_iterations, expect_every_iteration},
  };
  return table;
}

class DegenerateScene : public testing::TestWithParam<DegenerateCase> {};

TEST_P(DegenerateScene, RunsToTheEndWithFinitePosesAndSoundColors) {
  const DegenerateCase& c = GetParam();
  const Scene scene = c.make();
  ScratchDir dir;
  write_scene(dir, scene);
  if (HasFatalFailure()) return;

  Result r;
  r.run = run_program(build_path("velunor"), {"--headless"}, dir.path());
  expect_sound_run(r.run);
  ASSERT_EQ(r.run.status, 0) << r.run.err;
  r.colors = read_vertex_colors(dir.file("out/colored_mesh.ply"));
  ASSERT_EQ(r.colors.size(), static_cast<size_t>(scene.V.rows()));
  // The refined poses are written only when finite.
  ASSERT_TRUE(read_pose_file(r.refined, dir.file("out/refined_poses.txt"), PoseFileLayout()));
  ASSERT_EQ(r.refined.size(), scene.views.size());
  for (const Eigen::Matrix4d& pose : r.refined) EXPECT_TRUE(pose.allFinite()) << pose;
  c.check(scene, r);
}

// Views that exist but see nothing give no result: the run says why and keeps what out_dir
// held, whatever the mode.
TEST(DegenerateScene, NothingSeenIsAnErrorThatWritesNothing) {
  const Scene scene = mesh_behind_every_camera();
  ScratchDir dir;
  write_scene(dir, scene);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(std::filesystem::create_directories(dir.file("out")));
  std::ofstream(dir.file("out/colored_mesh.ply")) << "an earlier result";
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"--headless"}, {"--headless", "--refine", "robust"}}) {
    const ProgramResult run = run_program(build_path("velunor"), mode, dir.path());
    expect_sound_run(run);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("no view sees any vertex"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("view 0 sees no vertex"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("view 1 sees no vertex"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("unit"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("intrinsics"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(dir.file("out/colored_mesh.ply")), "an earlier result");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/refined_poses.txt")));
  }
}

// Test failures name the case rather than dumping its bytes.
void PrintTo(const DegenerateCase& c, std::ostream* os) { *os << c.name; }

std::string case_name(const testing::TestParamInfo<DegenerateCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DegenerateScene, testing::ValuesIn(cases()), case_name);

}  // namespace
}  // namespace velunor::test
