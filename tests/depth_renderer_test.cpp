// Depth renderer: projection maths, depth render and read-back on a headless context.

#include "render/depth_renderer.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "helpers/render_fixtures.h"
#include "helpers/test_helpers.h"
#include "render/render_context.h"

namespace velunor {
namespace {

using test::add_rectangle;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
const Intrinsics kIntrinsics = {50.0, 55.0, 30.0, 20.0};  // off-centre principal point

// Window position (x from the left, y from the bottom) and depth of a camera-frame point
// through the projection matrix and the GL eye frame (X, -Y, -Z).
Eigen::Vector3d window_of(const Eigen::Matrix4d& pm, const Eigen::Vector3d& p, int W, int H) {
  const Eigen::Vector4d clip = pm * Eigen::Vector4d(p.x(), -p.y(), -p.z(), 1.0);
  const Eigen::Vector3d ndc = clip.head<3>() / clip.w();
  return {(ndc.x() + 1) / 2 * W, (ndc.y() + 1) / 2 * H, (ndc.z() + 1) / 2};
}

TEST(ProjectionFromIntrinsics, CentredPrincipalPoint) {
  const double n = 0.1, f = 10.0;
  const Eigen::Matrix4d pm = projection_from_intrinsics({500, 500, 320, 240}, 0, n, f, 640, 480);
  Eigen::Matrix4d expected;
  expected << 1000.0 / 640, 0, 0, 0,  //
      0, 1000.0 / 480, 0, 0,          //
      0, 0, -(f + n) / (f - n), -2 * f * n / (f - n), 0, 0, -1, 0;
  EXPECT_LT(test::max_abs_diff(pm, expected), 1e-15);
}

TEST(ProjectionFromIntrinsics, MapsCameraPointsToPixels) {
  struct Case {
    double fx, fy, skew, cx, cy;
    int W, H;
  };
  const Case cases[] = {{500, 500, 0, 320, 240, 640, 480},
                        {520, 480, 0, 300.5, 251.25, 640, 480},
                        {50, 55, 0, 30, 20, 64, 48},
                        {800, 800, 0, 10, 470, 640, 480}};
  const Eigen::Vector3d points[] = {{0, 0, 1}, {0, 0, 7.5}, {0.3, -0.2, 2}, {-1, 0.5, 4},
                                    {0.05, 0.07, 0.5}};
  const double n = 0.1, f = 10.0;
  for (const Case& c : cases) {
    const Eigen::Matrix4d pm =
        projection_from_intrinsics({c.fx, c.fy, c.cx, c.cy}, c.skew, n, f, c.W, c.H);
    EXPECT_DOUBLE_EQ(pm(0, 2), (c.W - 2 * c.cx) / c.W);
    EXPECT_DOUBLE_EQ(pm(1, 2), (2 * c.cy - c.H) / c.H);
    for (const Eigen::Vector3d& p : points) {
      const Eigen::Vector3d win = window_of(pm, p, c.W, c.H);
      const double u = c.fx * p.x() / p.z() + c.cx;
      const double v = c.fy * p.y() / p.z() + c.cy;
      const double d = ((f + n) / (f - n) - 2 * f * n / ((f - n) * p.z()) + 1) / 2;
      EXPECT_NEAR(win.x(), u, 1e-9) << "cx " << c.cx << " point " << p.transpose();
      EXPECT_NEAR(win.y(), c.H - v, 1e-9) << "cy " << c.cy << " point " << p.transpose();
      EXPECT_NEAR(win.z(), d, 1e-12);
      // The window depth linearises back to the camera-frame Z.
      EXPECT_NEAR(linearize_depth(win.z(), n, f), p.z(), 1e-9 * p.z());
    }
    // On the optical axis: window (cx, H - cy).
    const Eigen::Vector3d axis = window_of(pm, {0, 0, 3}, c.W, c.H);
    EXPECT_NEAR(axis.x(), c.cx, 1e-9);
    EXPECT_NEAR(axis.y(), c.H - c.cy, 1e-9);
  }
}

TEST(CreateDepthRenderer, FillsCameraAndIdentityView) {
  auto renderer = create_depth_renderer(kIntrinsics, kWidth, kHeight, DepthRange());
  ASSERT_NE(renderer, nullptr);
  const RenderCamera& camera = renderer->camera();
  EXPECT_EQ(camera.width, kWidth);
  EXPECT_EQ(camera.height, kHeight);
  EXPECT_EQ(camera.z_near, 0.10000000149011612);
  EXPECT_EQ(camera.z_far, 10.0);
  EXPECT_EQ(camera.intrinsics.fx, 50.0);
  EXPECT_EQ(camera.intrinsics.fy, 55.0);
  EXPECT_EQ(camera.intrinsics.cx, 30.0);
  EXPECT_EQ(camera.intrinsics.cy, 20.0);
  EXPECT_EQ(camera.skew, 0.0);
  const Eigen::Matrix4d pm =
      projection_from_intrinsics({50, 55, 30, 20}, 0, camera.z_near, camera.z_far, kWidth, kHeight);
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(camera.projection[4 * c + r], static_cast<float>(pm(r, c))) << r << "," << c;
      EXPECT_EQ(renderer->view()[4 * c + r], r == c ? 1.0f : 0.0f);
    }
  }
  EXPECT_TRUE(renderer->depth_buffer().empty());
  EXPECT_DOUBLE_EQ(linearize_depth(1.0, camera.z_near, camera.z_far), 10.0);
}

TEST(CreateDepthRenderer, RefusesUnusableIntrinsics) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Intrinsics unusable[] = {
      {}, {-500, 500, 320, 240}, {500, 0, 320, 240}, {500, 500, nan, 240}, {500, 500, 320, inf}};
  for (const Intrinsics& K : unusable)
    EXPECT_EQ(create_depth_renderer(K, 640, 480, DepthRange()), nullptr) << K.fx << " " << K.fy;
  EXPECT_NE(create_depth_renderer({500, 500, 320, 240}, 640, 480, DepthRange()), nullptr);
}

class DepthRenderTest : public test::HeadlessRenderTest {
 protected:
  void SetUp() override { start(kIntrinsics, kWidth, kHeight); }

  // Camera-frame distance of window depth d under the renderer's near and far planes.
  double distance(double d) const {
    return linearize_depth(d, renderer_->camera().z_near, renderer_->camera().z_far);
  }

  std::vector<float> render(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                            const Eigen::Matrix4d& pose = Eigen::Matrix4d::Identity()) {
    renderer_->set_view(gl_view_from_cam_from_mesh(pose));
    renderer_->render_depth(V, F);
    renderer_->read_depth();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return renderer_->depth_buffer();
  }
};

TEST_F(DepthRenderTest, FrontoParallelPlaneLinearisesToItsDepth) {
  for (double z : {0.5, 2.0, 7.0}) {
    Eigen::MatrixXd V(0, 3);
    Eigen::MatrixXi F(0, 3);
    add_rectangle(-10 * z, 10 * z, -10 * z, 10 * z, z, V, F);
    const std::vector<float> depth = render(V, F);
    ASSERT_EQ(depth.size(), static_cast<size_t>(kWidth * kHeight));
    double worst = 0;
    for (float d : depth) worst = std::max(worst, std::abs(distance(d) - z));
    // 24-bit depth: a step of 2^-24 in window depth is about z^2 / (n f / (f - n)) * 6e-8.
    EXPECT_LT(worst, 2e-6 * z * z + 1e-7) << "plane at " << z;
  }
}

TEST_F(DepthRenderTest, UncoveredPixelsStayAtFar) {
  // Covers the image right of the principal point column (cx = 30) and below row cy = 20
  // (image rows from the top), i.e. window rows below H - cy.
  Eigen::MatrixXd V(0, 3);
  Eigen::MatrixXi F(0, 3);
  add_rectangle(0.0, 50.0, 0.0, 50.0, 2.0, V, F);
  const std::vector<float> depth = render(V, F);
  int covered = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float d = depth[y * kWidth + x];
      const bool inside = x >= 30 && y < kHeight - 20;
      if (inside) {
        ++covered;
        EXPECT_NEAR(distance(d), 2.0, 1e-5) << x << "," << y;
      } else {
        EXPECT_EQ(d, 1.0f) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(covered, (kWidth - 30) * (kHeight - 20));
  EXPECT_DOUBLE_EQ(distance(1.0f), renderer_->camera().z_far);
}

TEST_F(DepthRenderTest, NoTrianglesLeaveFarEverywhere) {
  Eigen::MatrixXd V(0, 3);
  Eigen::MatrixXi F(0, 3);
  add_rectangle(-5, 5, -5, 5, 1.0, V, F);
  const Eigen::MatrixXi none(0, 3);
  Eigen::MatrixXi bad(1, 3);
  bad << 0, 1, 4;  // index past the last vertex: left out, not drawn from garbage
  for (const Eigen::MatrixXi* faces : {&none, static_cast<const Eigen::MatrixXi*>(&bad)}) {
    render(V, F);  // something drawn first, so the clear is what makes it 1.0
    const std::vector<float> depth = render(V, *faces);
    ASSERT_EQ(depth.size(), static_cast<size_t>(kWidth * kHeight));
    EXPECT_TRUE(std::all_of(depth.begin(), depth.end(), [](float d) { return d == 1.0f; }));
  }
}

TEST_F(DepthRenderTest, SecondRenderLeavesNoTraceOfFirst) {
  Eigen::MatrixXd V(0, 3);
  Eigen::MatrixXi F(0, 3);
  add_rectangle(-0.5, 0.2, -0.4, 0.3, 1.5, V, F);
  add_rectangle(-0.1, 0.6, -0.1, 0.5, 1.2, V, F);
  Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
  moved.block<3, 1>(0, 3) << 0.4, -0.2, 0.8;  // camera moved: other pixels, other depths

  const std::vector<float> first = render(V, F);
  const std::vector<float> second = render(V, F, moved);
  auto fresh_renderer = create_depth_renderer(kIntrinsics, kWidth, kHeight, DepthRange());
  fresh_renderer->set_view(gl_view_from_cam_from_mesh(moved));
  fresh_renderer->render_depth(V, F);
  fresh_renderer->read_depth();
  EXPECT_NE(first, second);
  EXPECT_EQ(second, fresh_renderer->depth_buffer());
}

TEST_F(DepthRenderTest, ReadBackReusesTheBuffer) {
  Eigen::MatrixXd V(0, 3);
  Eigen::MatrixXi F(0, 3);
  add_rectangle(-1, 1, -1, 1, 3.0, V, F);
  render(V, F);
  const float* data = renderer_->depth_buffer().data();
  render(V, F);
  EXPECT_EQ(renderer_->depth_buffer().data(), data);
  EXPECT_EQ(renderer_->depth_buffer().size(), static_cast<size_t>(kWidth * kHeight));
}

TEST_F(DepthRenderTest, LeavesStateForTheVisibilityTest) {
  Eigen::MatrixXd V(0, 3);
  Eigen::MatrixXi F(0, 3);
  add_rectangle(-1, 1, -1, 1, 3.0, V, F);
  render(V, F);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], kWidth);
  EXPECT_EQ(viewport[3], kHeight);
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  GLint shade = 0, mode = 0;
  glGetIntegerv(GL_SHADE_MODEL, &shade);
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(shade, GL_FLAT);
  EXPECT_EQ(mode, GL_PROJECTION);
  double modelview[16], projection[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  Eigen::Matrix4f p = Eigen::Map<const Eigen::Matrix4f>(renderer_->camera().projection.data());
  Eigen::Matrix4f v = Eigen::Map<const Eigen::Matrix4f>(renderer_->view().data());
  const Eigen::Matrix4d expected = (p * v).cast<double>();
  EXPECT_LT(test::max_abs_diff(Eigen::Map<Eigen::Matrix4d>(projection), expected), 1e-6);
  EXPECT_LT(test::max_abs_diff(Eigen::Map<Eigen::Matrix4d>(modelview),
                               Eigen::Matrix4d::Identity()), 0.0 + 1e-300);
  // The colour target holds the grey silhouette on black.
  unsigned char inside[4], outside[4];
  glReadPixels(kWidth / 2, kHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, inside);
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, outside);
  EXPECT_NEAR(inside[0], 128, 1);
  EXPECT_EQ(outside[0], 0);
}

// Depth buffer of every triangle of F, one glVertex3f per corner, under the state render_depth
// leaves (its matrices included).
std::vector<float> immediate_mode_depth(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                        int width, int height) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glColor3f(0.5f, 0.5f, 0.5f);
  glBegin(GL_TRIANGLES);
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const auto row = V.row(F(f, k));
      glVertex3f(static_cast<float>(row(0)), static_cast<float>(row(1)),
                 static_cast<float>(row(2)));
    }
  }
  glEnd();
  glFinish();
  std::vector<float> depth(static_cast<size_t>(width) * height, -1.0f);
  glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
  return depth;
}

// The renderer's vertex-array draw must give the very depth buffer that one glVertex3f per
// corner gives: on a grid inside the view, on one far wider than the view, and with triangles
// behind the camera, across the near plane and beyond the far plane.
TEST_F(DepthRenderTest, VertexArrayDrawMatchesImmediateMode) {
  struct Case {
    const char* name;
    double half;       // the grid spans this to each side
    double depth;      // at about this distance
    double angle;      // turned by this much (radians)
  };
  const Case cases[] = {
      {"inside", 0.4, 2.0, 0.0},
      {"wider than the view", 6.0, 2.0, 0.3},
      {"across the camera plane", 6.0, 0.5, 1.2},
      {"beyond the far plane", 30.0, 9.0, 0.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    test::bumpy_grid(60, c.half, c.depth, V, F);
    Eigen::MatrixXd W(0, 3);
    Eigen::MatrixXi G(0, 3);
    add_rectangle(-0.3, 0.4, -0.2, 0.3, 0.8 * c.depth, W, G);  // crosses the bumps
    const int base = static_cast<int>(V.rows());
    V.conservativeResize(base + W.rows(), 3);
    V.bottomRows(W.rows()) = W;
    const Eigen::Index t = F.rows();
    F.conservativeResize(t + G.rows(), 3);
    F.bottomRows(G.rows()) = G.array() + base;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.block<3, 3>(0, 0) =
        Eigen::AngleAxisd(c.angle, Eigen::Vector3d(0.2, 1, 0.1).normalized()).toRotationMatrix();
    pose.block<3, 1>(0, 3) << 0.5, 0.1, 0.4;

    const std::vector<float> drawn = render(V, F, pose);
    const size_t covered =
        std::count_if(drawn.begin(), drawn.end(), [](float d) { return d < 1.0f; });
    EXPECT_GT(covered, drawn.size() / 10);

    EXPECT_EQ(drawn, immediate_mode_depth(V, F, kWidth, kHeight));
  }
}

}  // namespace
}  // namespace velunor
