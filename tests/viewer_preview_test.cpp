// Preview rendering on the headless context: background, mesh colours, framing, lighting,
// orientation, the caller's bindings, and bad input.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "helpers/viewer_fixtures.h"
#include "render/offscreen_target.h"
#include "render/render_context.h"
#include "view/viewer.h"

namespace velunor {
namespace {

using test::colored_grid;
using test::colored_quad;
using test::ColoredMesh;
using test::count_background;
using test::is_background;

class ViewerPreviewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No display at all: the preview must not need one.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::string error;
    context_ = create_headless_context(64, 48, error).release();
    ASSERT_NE(context_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(context_, nullptr); }

  static cv::Mat preview(const ColoredMesh& mesh, int width, int height) {
    cv::Mat image;
    std::string error;
    EXPECT_TRUE(render_preview(mesh.V, mesh.F, mesh.C, width, height, image, error)) << error;
    return image;
  }

  static RenderContext* context_;
};
RenderContext* ViewerPreviewTest::context_ = nullptr;

// Channel index in blue-green-red order of the largest value.
int dominant_channel(const cv::Vec3b& bgr) {
  int best = 0;
  for (int k = 1; k < 3; ++k)
    if (bgr[k] > bgr[best]) best = k;
  return best;
}

TEST_F(ViewerPreviewTest, ShowsTheMeshColorOnTheBackground) {
  struct Case {
    const char* name;
    Eigen::RowVector3d rgb;
    int bgr_channel;  // the channel that must dominate
  };
  const Case cases[] = {{"red", {1, 0, 0}, 2}, {"green", {0, 1, 0}, 1}, {"blue", {0, 0, 1}, 0},
                        {"dark red", {0.4, 0.05, 0.05}, 2}};
  for (const Case& c : cases) {
    const cv::Mat image = preview(colored_quad(-1, -1, 1, 1, 0, c.rgb), 120, 90);
    ASSERT_EQ(image.type(), CV_8UC3);
    const cv::Vec3b corner = image.at<cv::Vec3b>(0, 0);
    EXPECT_TRUE(is_background(corner)) << c.name << " corner " << corner;
    EXPECT_TRUE(is_background(image.at<cv::Vec3b>(89, 119))) << c.name;
    const cv::Vec3b centre = image.at<cv::Vec3b>(45, 60);
    EXPECT_EQ(dominant_channel(centre), c.bgr_channel) << c.name << " centre " << centre;
    // Facing the headlight: lit fully, so the colour comes through at its own brightness.
    EXPECT_NEAR(centre[c.bgr_channel], 255 * c.rgb.maxCoeff(), 3) << c.name;
  }
}

TEST_F(ViewerPreviewTest, ImageHasTheRequestedSize) {
  const ColoredMesh quad = colored_quad(-1, -1, 1, 1, 0, {1, 1, 0});
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(64, 48), cv::Size(48, 64), cv::Size(333, 17)}) {
    const cv::Mat image = preview(quad, size.width, size.height);
    EXPECT_EQ(image.cols, size.width);
    EXPECT_EQ(image.rows, size.height);
    EXPECT_EQ(image.type(), CV_8UC3);
  }
}

TEST_F(ViewerPreviewTest, DefaultViewFramesTheWholeMesh) {
  // An off-centre, elongated quad: whatever the image shape, no mesh pixel touches the border
  // and the mesh takes a fair share of the narrower side.
  const ColoredMesh quad = colored_quad(100, 50, 106, 51, 7, {0, 1, 0});
  for (const cv::Size size : {cv::Size(200, 100), cv::Size(100, 200), cv::Size(150, 150)}) {
    const cv::Mat image = preview(quad, size.width, size.height);
    int mesh_columns = 0;
    for (int r = 0; r < image.rows; ++r) {
      for (int c = 0; c < image.cols; ++c) {
        const bool border = r == 0 || c == 0 || r == image.rows - 1 || c == image.cols - 1;
        if (border) {
          EXPECT_TRUE(is_background(image.at<cv::Vec3b>(r, c))) << r << "," << c;
        }
      }
    }
    const int middle = image.rows / 2;
    for (int c = 0; c < image.cols; ++c) mesh_columns += !is_background(image.at<cv::Vec3b>(middle, c));
    EXPECT_GT(mesh_columns, 0.5 * std::min(size.width, size.height)) << size;
    EXPECT_TRUE(is_background(image.at<cv::Vec3b>(middle / 2, image.cols / 2))) << size;
  }
}

TEST_F(ViewerPreviewTest, ImageIsUprightAndNotMirrored) {
  // Red on top (+Y), green at the bottom, and a blue square on the right (+X) of the top half.
  ColoredMesh mesh = test::merge_meshes(colored_quad(-1, 0, 1, 1, 0, {1, 0, 0}),
                                        colored_quad(-1, -1, 1, 0, 0, {0, 1, 0}));
  mesh = test::merge_meshes(mesh, colored_quad(0.5, 0.5, 0.9, 0.9, 0.01, {0, 0, 1}));
  const cv::Mat image = preview(mesh, 100, 100);
  // About 31 pixels per unit: the bounding sphere of radius 1.41 fills most of the 100 pixels.
  EXPECT_EQ(dominant_channel(image.at<cv::Vec3b>(40, 30)), 2);  // red, upper left
  EXPECT_EQ(dominant_channel(image.at<cv::Vec3b>(28, 28)), 2);  // red, mirror of the blue
  EXPECT_EQ(dominant_channel(image.at<cv::Vec3b>(60, 50)), 1);  // green, lower middle
  EXPECT_EQ(dominant_channel(image.at<cv::Vec3b>(72, 72)), 1);  // green, below the blue
  const cv::Vec3b upper_right = image.at<cv::Vec3b>(28, 72);
  EXPECT_EQ(dominant_channel(upper_right), 0) << upper_right;  // blue, upper right
}

TEST_F(ViewerPreviewTest, DrawsTheTextureOfEachFaceUprightOnItsPage) {
  // A grey quad; its lower-right face on page 0 (top half red, bottom half green), its
  // upper-left face on page 1 (blue). Texture coordinates follow x and y, so v counts upward.
  const ColoredMesh mesh = colored_quad(-1, -1, 1, 1, 0, {0.5, 0.5, 0.5});
  MeshTexture texture;
  texture.uv.resize(6, 2);
  for (int f = 0; f < 2; ++f)
    for (int k = 0; k < 3; ++k) {
      const int v = mesh.F(f, k);
      texture.uv.row(3 * f + k) << float((mesh.V(v, 0) + 1) / 2), float((mesh.V(v, 1) + 1) / 2);
    }
  texture.face_page = {0, 1};
  cv::Mat halves(64, 64, CV_8UC3, cv::Scalar(0, 255, 0));                // green (BGR)
  halves(cv::Rect(0, 0, 64, 32)).setTo(cv::Scalar(0, 0, 255));            // top rows red
  texture.pages = {halves, cv::Mat(8, 8, CV_8UC3, cv::Scalar(255, 0, 0))};  // page 1 blue

  cv::Mat image;
  std::string error;
  ASSERT_TRUE(render_preview(mesh.V, mesh.F, mesh.C, 100, 100, image, error, &texture)) << error;
  EXPECT_EQ(dominant_channel(image.at<cv::Vec3b>(34, 75)), 2);  // (0.8, 0.5): red
  EXPECT_EQ(dominant_channel(image.at<cv::Vec3b>(75, 65)), 1);  // (0.5, -0.8): green
  EXPECT_EQ(dominant_channel(image.at<cv::Vec3b>(34, 34)), 0);  // (-0.5, 0.5): blue
  // Without it, the vertex colours.
  const cv::Vec3b grey = preview(mesh, 100, 100).at<cv::Vec3b>(34, 75);
  EXPECT_NEAR(grey[0], grey[2], 2);

  MeshTexture bad = texture;
  bad.face_page = {0, 2};
  EXPECT_FALSE(render_preview(mesh.V, mesh.F, mesh.C, 100, 100, image, error, &bad));
  EXPECT_NE(error.find("page 2 of 2"), std::string::npos) << error;
  bad = texture;
  bad.uv.conservativeResize(5, 2);
  EXPECT_FALSE(render_preview(mesh.V, mesh.F, mesh.C, 100, 100, image, error, &bad));
  EXPECT_NE(error.find("5 corner coordinates"), std::string::npos) << error;
}

TEST_F(ViewerPreviewTest, HeadlightDimsSurfacesTurnedAway) {
  // The same red quad facing the eye and turned 60 degrees about the vertical axis.
  const ColoredMesh facing = colored_quad(-1, -1, 1, 1, 0, {1, 0, 0});
  ColoredMesh turned = facing;
  const double angle = M_PI / 3;
  Eigen::Matrix3d rotation;
  rotation << std::cos(angle), 0, std::sin(angle), 0, 1, 0, -std::sin(angle), 0, std::cos(angle);
  turned.V = (turned.V * rotation.transpose()).eval();
  const int lit = preview(facing, 101, 101).at<cv::Vec3b>(50, 50)[2];
  const int dimmed = preview(turned, 101, 101).at<cv::Vec3b>(50, 50)[2];
  EXPECT_GT(lit, 245);
  // Ambient 0.3 plus diffuse 0.7 * cos 60: about two thirds of full brightness.
  EXPECT_NEAR(dimmed, 255 * (0.3 + 0.7 * 0.5), 15);
}

TEST_F(ViewerPreviewTest, MissingColorsDrawABlackMesh) {
  const ColoredMesh white = colored_quad(-1, -1, 1, 1, 0, {1, 1, 1});
  ColoredMesh no_colors = white;
  no_colors.C.resize(0, 3);
  ColoredMesh not_a_number = white;
  not_a_number.C.setConstant(std::nan(""));
  for (const ColoredMesh& mesh : {no_colors, not_a_number}) {
    const cv::Mat image = preview(mesh, 60, 60);
    EXPECT_EQ(image.at<cv::Vec3b>(30, 30), cv::Vec3b(0, 0, 0)) << mesh.C.rows();
    EXPECT_TRUE(is_background(image.at<cv::Vec3b>(0, 0)));
  }
}

TEST_F(ViewerPreviewTest, EmptyMeshGivesBackgroundOnly) {
  struct Case {
    const char* name;
    ColoredMesh mesh;
  };
  ColoredMesh points = colored_quad(-1, -1, 1, 1, 0, {1, 1, 1});
  points.F.resize(0, 3);  // vertices without faces draw nothing
  const Case cases[] = {{"no vertices", {Eigen::MatrixXd(0, 3), Eigen::MatrixXi(0, 3),
                                         Eigen::MatrixXd(0, 3)}},
                        {"no faces", points}};
  for (const Case& c : cases) {
    const cv::Mat image = preview(c.mesh, 40, 30);
    ASSERT_EQ(image.size(), cv::Size(40, 30)) << c.name;
    EXPECT_EQ(count_background(image), 40 * 30) << c.name;
  }
}

TEST_F(ViewerPreviewTest, LeavesTheCallersFramebufferAndViewportAlone) {
  OffscreenTarget target;
  std::string error;
  ASSERT_TRUE(create_offscreen_target(32, 16, target, error)) << error;
  glViewport(3, 2, 20, 10);
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);

  preview(colored_quad(-1, -1, 1, 1, 0, {1, 0, 0}), 50, 40);

  GLint draw = -1, read = -1, viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(GLuint(draw), target.framebuffer);
  EXPECT_EQ(GLuint(read), target.framebuffer);
  EXPECT_EQ(viewport[0], 3);
  EXPECT_EQ(viewport[1], 2);
  EXPECT_EQ(viewport[2], 20);
  EXPECT_EQ(viewport[3], 10);
  // The caller's pixels are untouched.
  unsigned char pixel[4] = {0, 0, 0, 0};
  glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[0], 0);
  EXPECT_EQ(pixel[1], 255);
  EXPECT_EQ(pixel[2], 0);
  destroy_offscreen_target(target);
  context_->make_current();
}

TEST_F(ViewerPreviewTest, LargeMeshRenders) {
  // A 1000 x 1000 grid: a million vertices, two million triangles, in a gradient of red.
  const ColoredMesh grid = colored_grid(1000, 0.0, {1, 0, 0});
  ASSERT_EQ(grid.V.rows(), 1000000);
  ASSERT_EQ(grid.F.rows(), 2 * 999 * 999);
  const cv::Mat image = preview(grid, 80, 80);
  EXPECT_EQ(dominant_channel(image.at<cv::Vec3b>(40, 40)), 2);
  EXPECT_TRUE(is_background(image.at<cv::Vec3b>(0, 0)));
}

TEST_F(ViewerPreviewTest, RejectsBadInputWithAMessage) {
  const ColoredMesh quad = colored_quad(-1, -1, 1, 1, 0, {1, 0, 0});
  struct Case {
    const char* name;
    ColoredMesh mesh;
    int width, height;
    const char* message;  // part of the expected error
  };
  ColoredMesh bad_index = quad;
  bad_index.F(1, 2) = 4;
  ColoredMesh negative_index = quad;
  negative_index.F(0, 0) = -1;
  ColoredMesh short_colors = quad;
  short_colors.C.conservativeResize(3, 3);
  ColoredMesh not_finite = quad;
  not_finite.V(2, 1) = std::nan("");
  const Case cases[] = {
      {"face index past the end", bad_index, 10, 10, "out of range"},
      {"negative face index", negative_index, 10, 10, "out of range"},
      {"colours of the wrong count", short_colors, 10, 10, "colours"},
      {"non-finite vertex", not_finite, 10, 10, "non-finite"},
      {"zero width", quad, 0, 10, "not positive"},
      {"negative height", quad, 10, -3, "not positive"},
      {"huge size", quad, 1 << 20, 10, "exceeds"},
  };
  for (const Case& c : cases) {
    cv::Mat image;
    std::string error;
    EXPECT_FALSE(render_preview(c.mesh.V, c.mesh.F, c.mesh.C, c.width, c.height, image, error))
        << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(image.empty()) << c.name;
  }
  // Still in working order afterwards.
  EXPECT_FALSE(preview(quad, 20, 20).empty());
}

TEST_F(ViewerPreviewTest, FailsCleanlyWithoutACurrentContext) {
  // A fresh thread has no current context.
  const ColoredMesh quad = colored_quad(-1, -1, 1, 1, 0, {1, 0, 0});
  bool ok = true;
  std::string error;
  std::thread([&] {
    cv::Mat image;
    ok = render_preview(quad.V, quad.F, quad.C, 20, 20, image, error);
  }).join();
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("no OpenGL context"), std::string::npos) << error;
}

TEST_F(ViewerPreviewTest, ViewerWithoutDisplayFailsWithAMessage) {
  const ColoredMesh quad = colored_quad(-1, -1, 1, 1, 0, {1, 0, 0});
  std::string error;
  EXPECT_FALSE(run_viewer(quad.V, quad.F, quad.C, "Velunor", error));
  EXPECT_NE(error.find("GLFW"), std::string::npos) << error;
  // The headless context is still usable after the failed attempt.
  context_->make_current();
  EXPECT_FALSE(preview(quad, 20, 20).empty());
}

}  // namespace
}  // namespace velunor
