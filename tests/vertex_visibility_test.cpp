// Vertex visibility: the pure depth test on hand-made depth buffers, and on rendered scenes.

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "helpers/render_fixtures.h"
#include "render/depth_renderer.h"
#include "render/render_context.h"

namespace velunor {
namespace {

using test::add_rectangle;
using test::add_vertex;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
const double kNear = static_cast<double>(DepthRange().near_plane);
const double kFar = static_cast<double>(DepthRange().far_plane);

// GL matrices of an identity pose: model-view identity, projection = pm * diag(1, -1, -1, 1).
struct Matrices {
  std::array<double, 16> modelview{};
  std::array<double, 16> projection{};
  std::array<int, 4> viewport{0, 0, kWidth, kHeight};
};

Matrices identity_pose_matrices(double z_near = kNear) {
  Matrices m;
  const Eigen::Matrix4d pm =
      projection_from_intrinsics({50, 50, 32, 24}, 0, z_near, kFar, kWidth, kHeight);
  const Eigen::Matrix4d p = pm * Eigen::Vector4d(1, -1, -1, 1).asDiagonal();
  Eigen::Map<Eigen::Matrix4d>(m.projection.data()) = p;
  Eigen::Map<Eigen::Matrix4d>(m.modelview.data()) = Eigen::Matrix4d::Identity();
  return m;
}

// depth_test_vertices on a capture of the matrices `m` and `depth`.
bool depth_test(const Eigen::MatrixXd& V, const Matrices& m, const std::vector<float>& depth,
                double z_near, VertexFlags& flags) {
  DepthCapture capture;
  capture.modelview = m.modelview;
  capture.projection = m.projection;
  capture.viewport = m.viewport;
  capture.depth = depth;
  capture.z_near = z_near;
  capture.z_far = kFar;
  std::vector<std::uint8_t> scratch;
  return depth_test_vertices(V, capture, flags, scratch);
}

// Window depth of a point on the optical axis at camera-frame distance z.
float window_depth(double z, double z_near = kNear) {
  const Matrices m = identity_pose_matrices(z_near);
  Eigen::Vector3d window;
  double w;
  project_to_window({0, 0, z}, m.modelview, m.projection, m.viewport, window, w);
  return static_cast<float>(window.z());
}

bool seen_alone(const Eigen::Vector3d& p, const std::vector<float>& depth,
                double z_near = kNear) {
  const Matrices m = identity_pose_matrices(z_near);
  Eigen::MatrixXd V(1, 3);
  V.row(0) = p.transpose();
  VertexFlags flags;
  EXPECT_TRUE(depth_test(V, m, depth, z_near, flags));
  EXPECT_EQ(flags.size(), 1u);
  return flags.at(0);
}

TEST(ProjectToWindow, SameBitsAsGluProject) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int trial = 0; trial < 50; ++trial) {
    Eigen::Matrix4d mv = Eigen::Matrix4d::Identity();
    mv.block<3, 3>(0, 0) =
        Eigen::AngleAxisd(3 * unit(rng), Eigen::Vector3d(unit(rng), unit(rng), unit(rng)).normalized())
            .toRotationMatrix();
    mv.block<3, 1>(0, 3) << unit(rng), unit(rng), 3 + unit(rng);
    const Intrinsics K = {400 + 200 * unit(rng), 400 + 200 * unit(rng), 320 + 50 * unit(rng),
                          240 + 50 * unit(rng)};
    const Eigen::Matrix4d pm = projection_from_intrinsics(K, 0, 0.1, 10, 640, 480);
    std::array<double, 16> modelview, projection;
    Eigen::Map<Eigen::Matrix4d>(modelview.data()) = mv;
    Eigen::Map<Eigen::Matrix4d>(projection.data()) = pm * Eigen::Vector4d(1, -1, -1, 1).asDiagonal();
    const std::array<int, 4> viewport{trial % 3, trial % 5, 640, 480};
    for (int k = 0; k < 200; ++k) {
      const double x = 2 * unit(rng), y = 2 * unit(rng), z = 2 * unit(rng);
      double gx, gy, gz, w;
      Eigen::Vector3d window;
      const GLint glu_ok =
          gluProject(x, y, z, modelview.data(), projection.data(), viewport.data(), &gx, &gy, &gz);
      const bool ok = project_to_window({x, y, z}, modelview, projection, viewport, window, w);
      ASSERT_EQ(ok, glu_ok == GL_TRUE);
      EXPECT_EQ(window.x(), gx);
      EXPECT_EQ(window.y(), gy);
      EXPECT_EQ(window.z(), gz);
    }
  }
}

TEST(ProjectToWindow, ClipWIsCameraDepthAndZeroFails) {
  const Matrices m = identity_pose_matrices();
  Eigen::Vector3d window;
  double w;
  ASSERT_TRUE(
      project_to_window({0.3, -0.1, 2.5}, m.modelview, m.projection, m.viewport, window, w));
  EXPECT_DOUBLE_EQ(w, 2.5);
  EXPECT_NEAR(window.x(), 50 * 0.3 / 2.5 + 32, 1e-12);
  EXPECT_NEAR(window.y(), kHeight - (50 * -0.1 / 2.5 + 24), 1e-12);
  EXPECT_FALSE(
      project_to_window({0.3, -0.1, 0.0}, m.modelview, m.projection, m.viewport, window, w));
}

TEST(DepthTest, ToleranceBoundaryIsInclusive) {
  // Two floats within a factor 2 subtract exactly, and 0.006f is an odd multiple of 2^-30:
  // the difference can be exactly 0.006f only for distances below 2^-6. A near plane of 0.001
  // puts the surface at about 0.01 and the vertex at about 0.016.
  const double z_near = 0.001;
  float s = window_depth(0.01, z_near);
  auto surface_of = [&](float d) { return static_cast<float>(linearize_depth(d, z_near, kFar)); };
  auto odd_step = [](float x) { return std::fmod(std::ldexp(static_cast<double>(x), 30), 2.0) == 1.0; };
  while (!odd_step(surface_of(s))) s = std::nextafter(s, 1.0f);
  const float surface = surface_of(s);
  const float own = surface + 0.006f;
  ASSERT_EQ(static_cast<double>(own), static_cast<double>(surface) + static_cast<double>(0.006f));
  ASSERT_EQ(own - surface, 0.006f);
  const float beyond = std::nextafter(own, 1.0f);
  ASSERT_GT(beyond - surface, 0.006f);
  const std::vector<float> depth(kWidth * kHeight, s);

  const Matrices m = identity_pose_matrices(z_near);
  for (const auto& [z, expected] : {std::pair<float, bool>{own, true}, {beyond, false}}) {
    // The vertex's own distance must round to exactly that float.
    Eigen::Vector3d window;
    double w;
    project_to_window({0, 0, z}, m.modelview, m.projection, m.viewport, window, w);
    ASSERT_EQ(static_cast<float>(linearize_depth(window.z(), z_near, kFar)), z);
    EXPECT_EQ(seen_alone({0, 0, z}, depth, z_near), expected) << "z " << z;
  }
}

TEST(DepthTest, NearerFartherAndUncovered) {
  const std::vector<float> surface(kWidth * kHeight, window_depth(2.0));
  const std::vector<float> uncovered(kWidth * kHeight, 1.0f);
  struct Case {
    Eigen::Vector3d p;
    const std::vector<float>* depth;
    bool seen;
  };
  const Case cases[] = {
      {{0.1, 0.2, 2.0}, &surface, true},     // on the surface
      {{0.1, 0.2, 1.0}, &surface, true},     // in front: no lower limit
      {{0.1, 0.2, 2.004}, &surface, true},   // within the tolerance
      {{0.1, 0.2, 2.01}, &surface, false},   // hidden
      {{0.0, 0.0, 0.05}, &surface, true},    // nearer than z_near, still in the viewport
      {{0.1, 0.2, 9.0}, &uncovered, true},   // uncovered pixel: compared with z_far
      {{0.1, 0.2, 10.004}, &uncovered, true},
      {{0.1, 0.2, 10.02}, &uncovered, false},
      {{5.0, 0.0, 2.0}, &surface, false},    // right of the viewport
      {{0.0, -5.0, 2.0}, &surface, false},   // above the viewport
  };
  for (const Case& c : cases) EXPECT_EQ(seen_alone(c.p, *c.depth), c.seen) << c.p.transpose();
}

TEST(DepthTest, BehindOrInTheCameraPlaneIsNotSeen) {
  const std::vector<float> uncovered(kWidth * kHeight, 1.0f);
  const Matrices m = identity_pose_matrices();
  for (const Eigen::Vector3d& p :
       {Eigen::Vector3d(0, 0, -2), Eigen::Vector3d(0.1, 0.1, -1), Eigen::Vector3d(-0.3, 0.2, -0.5)}) {
    Eigen::Vector3d window;
    double w;
    ASSERT_TRUE(project_to_window(p, m.modelview, m.projection, m.viewport, window, w));
    // Lands inside the image.
    ASSERT_TRUE(window.x() >= 0 && window.x() < kWidth && window.y() >= 0 && window.y() < kHeight);
    EXPECT_FALSE(seen_alone(p, uncovered)) << p.transpose();
  }
  EXPECT_FALSE(seen_alone({0.5, 0, 0}, uncovered));
  EXPECT_FALSE(seen_alone({0, 0, 0}, uncovered));
}

// A window position between -1 and 0 truncates to column (row) 0; -1 and below, or at or past
// the width (height), is outside.
TEST(DepthTest, EdgePixelsAndTruncation) {
  const double z = 2.0;
  const float near_surface = window_depth(0.5);
  struct Case {
    double window;  // wanted window x (or y)
    bool along_x;
    int lookup;     // column (row) it must read, -1 when outside
  };
  const Case cases[] = {{-0.5, true, 0},  {-0.999, true, 0}, {-1.001, true, -1},
                        {63.5, true, 63}, {64.2, true, -1},  {-0.5, false, 0},
                        {-1.2, false, -1}, {47.9, false, 47}, {48.0, false, -1}};
  for (const Case& c : cases) {
    // Camera-frame point with that window position (window y counts from the bottom).
    Eigen::Vector3d p(0, 0, z);
    if (c.along_x) {
      p.x() = (c.window - 32) / 50 * z;
    } else {
      p.y() = (kHeight - c.window - 24) / 50 * z;
    }
    for (bool hide : {false, true}) {
      // Everything hides the vertex except the one pixel line it should read, or just that
      // line hides it.
      std::vector<float> depth(kWidth * kHeight, hide ? 1.0f : near_surface);
      for (int i = 0; c.lookup >= 0 && i < (c.along_x ? kHeight : kWidth); ++i) {
        const int index = c.along_x ? i * kWidth + c.lookup : c.lookup * kWidth + i;
        depth[index] = hide ? near_surface : 1.0f;
      }
      const bool expected = c.lookup >= 0 && !hide;
      EXPECT_EQ(seen_alone(p, depth), expected)
          << (c.along_x ? "x " : "y ") << c.window << (hide ? " hidden" : " open");
    }
  }
}

TEST(DepthTest, BufferOfWrongSizeSeesNothing) {
  const Matrices m = identity_pose_matrices();
  Eigen::MatrixXd V(2, 3);
  V << 0, 0, 2, 0.1, 0.1, 3;
  VertexFlags flags(5, true);
  const std::vector<float> short_buffer(kWidth * kHeight - 1, 1.0f);
  EXPECT_FALSE(depth_test(V, m, short_buffer, kNear, flags));
  EXPECT_EQ(flags, VertexFlags(2, false));
}

TEST(DepthTest, FlagsResizedAndClearedEachTime) {
  const Matrices m = identity_pose_matrices();
  Eigen::MatrixXd V(3, 3);
  V << 0, 0, 2, 0.1, 0.1, 30, 9, 0, 1;  // seen, beyond far, outside
  const std::vector<float> uncovered(kWidth * kHeight, 1.0f);
  for (size_t start : {0u, 3u, 10u}) {
    VertexFlags flags(start, true);
    ASSERT_TRUE(depth_test(V, m, uncovered, kNear, flags));
    EXPECT_EQ(flags, (VertexFlags{true, false, false}));
  }
}

// The depth test as literally described, one gluProject per vertex, as a reference.
VertexFlags reference_depth_test(const Eigen::MatrixXd& V, const std::array<double, 16>& mv,
                                 const std::array<double, 16>& proj,
                                 const std::array<int, 4>& viewport,
                                 const std::vector<float>& depth) {
  VertexFlags flags(V.rows(), false);
  for (Eigen::Index k = 0; k < V.rows(); ++k) {
    double wx, wy, wz;
    if (!gluProject(V(k, 0), V(k, 1), V(k, 2), mv.data(), proj.data(), viewport.data(), &wx, &wy,
                    &wz)) {
      continue;
    }
    const Eigen::Vector4d clip = Eigen::Map<const Eigen::Matrix4d>(proj.data()) *
                                 Eigen::Map<const Eigen::Matrix4d>(mv.data()) *
                                 Eigen::Vector4d(V(k, 0), V(k, 1), V(k, 2), 1);
    if (clip.w() <= 0) continue;
    const int ix = static_cast<int>(wx), iy = static_cast<int>(wy);
    if (ix < 0 || iy < 0 || ix >= viewport[2] || iy >= viewport[3]) continue;
    const float surface =
        static_cast<float>(linearize_depth(depth[iy * viewport[2] + ix], kNear, kFar));
    const float own = static_cast<float>(linearize_depth(wz, kNear, kFar));
    flags[k] = !(own - surface > 0.006f);
  }
  return flags;
}

class RenderedVisibilityTest : public test::HeadlessRenderTest {
 protected:
  void SetUp() override { start({50, 50, 32, 24}, kWidth, kHeight); }
};

TEST_F(RenderedVisibilityTest, NearerTriangleHidesWhatIsBehindIt) {
  Eigen::MatrixXd V(0, 3);
  Eigen::MatrixXi F(0, 3);
  add_rectangle(-3, 3, -3, 3, 3.0, V, F);      // back wall filling the view
  add_rectangle(-0.2, 0.2, -0.2, 0.2, 1.0, V, F);  // small card in front of the centre
  const int hidden = add_vertex({0, 0, 3.0}, V);
  const int open = add_vertex({1.0, 0.8, 3.0}, V);
  const int just_behind_card = add_vertex({0.05, 0.05, 1.004}, V);
  const int behind_card = add_vertex({0.05, 0.05, 1.02}, V);
  const int behind_camera = add_vertex({0, 0, -2.0}, V);
  const int on_card = add_vertex({0.1, -0.1, 1.0}, V);

  VertexFlags flags(3, true);
  EXPECT_FALSE(renderer_->compute_visibility(V, flags));  // nothing read back yet
  EXPECT_EQ(flags.size(), 3u);

  ASSERT_TRUE(renderer_->render_view_visibility(
      V, F, gl_view_from_cam_from_mesh(Eigen::Matrix4d::Identity()), flags));
  ASSERT_EQ(flags.size(), static_cast<size_t>(V.rows()));
  EXPECT_FALSE(flags[hidden]);
  EXPECT_TRUE(flags[open]);
  EXPECT_TRUE(flags[just_behind_card]);
  EXPECT_FALSE(flags[behind_card]);
  EXPECT_FALSE(flags[behind_camera]);
  EXPECT_TRUE(flags[on_card]);
  for (int corner = 4; corner < 8; ++corner) EXPECT_TRUE(flags[corner]) << corner;  // card corners
}

TEST_F(RenderedVisibilityTest, MatchesGluProjectReferenceOnABumpySurface) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  test::bumpy_grid(60, 1.5, 2.5, V, F);
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.block<3, 3>(0, 0) =
      Eigen::AngleAxisd(0.5, Eigen::Vector3d(0.3, 1, 0).normalized()).toRotationMatrix();
  pose.block<3, 1>(0, 3) << 0.9, 0.1, 0.6;
  VertexFlags flags;
  ASSERT_TRUE(renderer_->render_view_visibility(V, F, gl_view_from_cam_from_mesh(pose), flags));

  std::array<double, 16> mv, proj;
  std::array<int, 4> viewport;
  glGetDoublev(GL_MODELVIEW_MATRIX, mv.data());
  glGetDoublev(GL_PROJECTION_MATRIX, proj.data());
  glGetIntegerv(GL_VIEWPORT, viewport.data());
  const VertexFlags expected =
      reference_depth_test(V, mv, proj, viewport, renderer_->depth_buffer());
  EXPECT_EQ(flags, expected);
  const auto seen = std::count(flags.begin(), flags.end(), true);
  // The tilted bumps hide part of the surface, and much of it is seen.
  EXPECT_GT(seen, V.rows() / 10);
  EXPECT_LT(seen, V.rows());
}

TEST_F(RenderedVisibilityTest, CaptureTestedOnAnotherThreadGivesTheSameFlags) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  test::bumpy_grid(60, 1.5, 2.5, V, F);
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.block<3, 3>(0, 0) =
      Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 0.5, 0).normalized()).toRotationMatrix();
  pose.block<3, 1>(0, 3) << -0.3, 0.4, 0.5;
  VertexFlags expected;
  ASSERT_TRUE(renderer_->render_view_visibility(V, F, gl_view_from_cam_from_mesh(pose), expected));

  DepthCapture capture;
  ASSERT_TRUE(renderer_->render_view_capture(V, F, gl_view_from_cam_from_mesh(pose), capture));
  EXPECT_EQ(capture.depth, renderer_->depth_buffer());
  EXPECT_EQ(capture.viewport, (std::array<int, 4>{0, 0, kWidth, kHeight}));
  // The capture is plain data: the test needs no GL context on the thread that runs it.
  VertexFlags flags;
  bool tested = false;
  std::thread worker([&] {
    std::vector<std::uint8_t> scratch;
    tested = depth_test_vertices(V, capture, flags, scratch);
  });
  worker.join();
  ASSERT_TRUE(tested);
  EXPECT_EQ(flags, expected);
  EXPECT_GT(std::count(flags.begin(), flags.end(), true), V.rows() / 10);

  // A capture whose depth does not fit its viewport tests nothing.
  capture.depth.pop_back();
  std::vector<std::uint8_t> scratch;
  EXPECT_FALSE(depth_test_vertices(V, capture, flags, scratch));
}

}  // namespace
}  // namespace velunor
