// The GLUT render window on an X server: opened once, titled "RenderDepth", depth-render state.

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "helpers/render_fixtures.h"
#include "render/depth_renderer.h"
#include "render/render_context.h"

namespace velunor {
namespace {

// Ids of the windows named exactly "RenderDepth", one per line, as xdotool reports them.
int count_render_windows() {
  FILE* pipe = popen("xdotool search --name '^RenderDepth$' 2>/dev/null", "r");
  if (pipe == nullptr) return -1;
  int lines = 0;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) ++lines;
  pclose(pipe);
  return lines;
}

TEST(RenderWindow, OpensOnceWithTheDepthRenderState) {
  ASSERT_TRUE(can_open_display());
  auto first = create_window_context(640, 480);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->is_headless());
  const int window = glutGetWindow();
  EXPECT_NE(window, 0);
  // The program never runs GLUT's event loop; the test does, to have the window mapped, and
  // GLUT wants a display callback for that.
  glutDisplayFunc([] {});
  for (int i = 0; i < 5; ++i) glutMainLoopEvent();

  GLint depth_func = 0;
  glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
  EXPECT_EQ(depth_func, GL_LESS);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
  GLdouble clear_depth = 0;
  glGetDoublev(GL_DEPTH_CLEAR_VALUE, &clear_depth);
  EXPECT_EQ(clear_depth, 1.0);
  EXPECT_EQ(glutGet(GLUT_WINDOW_WIDTH), 640);
  EXPECT_EQ(glutGet(GLUT_WINDOW_HEIGHT), 480);

  EXPECT_EQ(count_render_windows(), 1);
  auto second = create_window_context(640, 480);
  ASSERT_NE(second, nullptr);
  for (int i = 0; i < 5; ++i) glutMainLoopEvent();
  EXPECT_EQ(glutGetWindow(), window);
  EXPECT_EQ(count_render_windows(), 1);
}

TEST(RenderWindow, RendersDepthIntoTheBackBuffer) {
  auto context = create_window_context(640, 480);
  ASSERT_NE(context, nullptr);
  auto renderer = create_depth_renderer({500, 500, 320, 240}, 640, 480, DepthRange());
  Eigen::MatrixXd V(0, 3);
  Eigen::MatrixXi F(0, 3);
  test::add_rectangle(0.0, 5.0, -5.0, 5.0, 2.0, V, F);  // right half of the image
  const int probe = test::add_vertex({-0.5, 0.0, 4.0}, V);  // left half, uncovered
  VertexFlags flags;
  ASSERT_TRUE(renderer->render_view_visibility(
      V, F, gl_view_from_cam_from_mesh(Eigen::Matrix4d::Identity()), flags));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  const std::vector<float>& depth = renderer->depth_buffer();
  ASSERT_EQ(depth.size(), 640u * 480u);
  EXPECT_EQ(depth[240 * 640 + 100], 1.0f);
  EXPECT_NEAR(
      linearize_depth(depth[240 * 640 + 500], renderer->camera().z_near, renderer->camera().z_far),
      2.0, 1e-5);
  EXPECT_TRUE(flags[probe]);
  context->swap_buffers();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace velunor
