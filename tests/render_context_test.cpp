// Headless render context: works with no display and gives the fixed-function start state.

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "render/render_context.h"

namespace velunor {
namespace {

class HeadlessContextTest : public ::testing::Test {
 protected:
  // No display at all: the headless context must not need one.
  void SetUp() override { unsetenv("DISPLAY"); }
};

TEST_F(HeadlessContextTest, OpensWithoutDisplayOnSoftwareRenderer) {
  EXPECT_FALSE(can_open_display());
  std::string error;
  auto context = create_headless_context(64, 48, error);
  ASSERT_NE(context, nullptr) << error;
  EXPECT_TRUE(context->is_headless());
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  ASSERT_NE(renderer, nullptr);
  // The machine has no GPU: Mesa's software rasteriser must be the one in use.
  EXPECT_NE(std::string(renderer).find("llvmpipe"), std::string::npos) << renderer;
  // The context names its renderer as it was when made, for the report.
  EXPECT_EQ(context->renderer(), renderer);
  EXPECT_EQ(current_gl_renderer(), renderer);
}

TEST_F(HeadlessContextTest, InitialStateIsTheDepthRenderState) {
  std::string error;
  auto context = create_headless_context(64, 48, error);
  ASSERT_NE(context, nullptr) << error;
  GLint depth_func = 0;
  glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
  EXPECT_EQ(depth_func, GL_LESS);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
  GLdouble clear_depth = 0;
  glGetDoublev(GL_DEPTH_CLEAR_VALUE, &clear_depth);
  EXPECT_EQ(clear_depth, 1.0);
  GLfloat color[4] = {0, 0, 0, 0};
  glGetFloatv(GL_CURRENT_COLOR, color);
  EXPECT_FLOAT_EQ(color[0], 0.5f);
  EXPECT_FLOAT_EQ(color[1], 0.5f);
  EXPECT_FLOAT_EQ(color[2], 0.5f);
  GLint depth_bits = 0;
  glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
  EXPECT_GE(depth_bits, 24);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(HeadlessContextTest, ClearsAndReadsBackItsFramebuffer) {
  std::string error;
  auto context = create_headless_context(64, 48, error);
  ASSERT_NE(context, nullptr) << error;
  glViewport(0, 0, 64, 48);
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  glClearDepth(0.5);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  context->swap_buffers();  // nothing to show, must not disturb the target
  unsigned char pixel[4] = {0, 0, 0, 0};
  glReadPixels(63, 47, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_NEAR(pixel[0], 64, 1);
  EXPECT_NEAR(pixel[1], 128, 1);
  EXPECT_NEAR(pixel[2], 191, 1);
  float depth = 0;
  glReadPixels(63, 47, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  EXPECT_NEAR(depth, 0.5f, 1e-6f);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(HeadlessContextTest, RejectsNonPositiveSize) {
  for (const auto& size : {std::pair<int, int>{0, 48}, {64, 0}, {-1, -1}}) {
    std::string error;
    EXPECT_EQ(create_headless_context(size.first, size.second, error), nullptr);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace velunor
