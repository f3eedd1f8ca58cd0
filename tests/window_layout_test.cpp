// Where the windows of a run on a display go, for screens and photographs of every shape.
#include <gtest/gtest.h>

#include <string>

#include "app/window_layout.h"

namespace velunor {
namespace {

bool overlap(const WindowRect& a, const WindowRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
         b.y < a.y + a.height;
}

TEST(WindowLayout, EveryWindowFitsTheScreenBesideTheOthers) {
  struct Case {
    int screen_width, screen_height, image_width, image_height, title_bar;
    int image_shown_width;  // what the photograph's window becomes
  };
  const std::vector<Case> cases = {
      {1280, 1024, 640, 480, 0, 640},     // the specified size fits as it is
      {1280, 1024, 1501, 1000, 0, 640},   // wider than half the screen: scaled to half
      {1920, 1080, 640, 480, 30, 640},
      {1920, 1080, 4000, 3000, 30, 680},  // its height limits it: 510 rows of the top half
      {800, 600, 640, 480, 0, 400},
      {1280, 1024, 200, 1600, 0, 64},     // a tall photograph
      {1280, 1024, 64, 48, 0, 64},        // never enlarged
  };
  for (const Case& c : cases) {
    const std::string context = std::to_string(c.screen_width) + "x" +
                                std::to_string(c.screen_height) + " " +
                                std::to_string(c.image_width) + "x" + std::to_string(c.image_height);
    const WindowLayout l = window_layout(c.screen_width, c.screen_height, c.image_width,
                                         c.image_height, 1280, 800, c.title_bar);
    const WindowRect rects[] = {l.render, l.image, l.viewer};
    for (const WindowRect& r : rects) {
      EXPECT_GE(r.x, 0) << context;
      EXPECT_GE(r.y, c.title_bar) << context;
      EXPECT_GT(r.width, 0) << context;
      EXPECT_GT(r.height, 0) << context;
      EXPECT_LE(r.x + r.width, c.screen_width) << context;
      EXPECT_LE(r.y + r.height, c.screen_height) << context;
    }
    // With its title bar above it, no window covers another.
    for (int i = 0; i < 3; ++i)
      for (int j = i + 1; j < 3; ++j) {
        WindowRect a = rects[i], b = rects[j];
        a.y -= c.title_bar;
        a.height += c.title_bar;
        b.y -= c.title_bar;
        b.height += c.title_bar;
        EXPECT_FALSE(overlap(a, b)) << context << ": windows " << i << " and " << j;
      }
    EXPECT_EQ(l.image.width, c.image_shown_width) << context;
    // The aspect is kept to within the rounding of a pixel.
    EXPECT_NEAR(static_cast<double>(l.image.width) / l.image.height,
                static_cast<double>(c.image_width) / c.image_height,
                2.0 / l.image.height * l.image.width / l.image.height + 1e-9)
        << context;
    EXPECT_EQ(l.render.width, l.image.width) << context;
    EXPECT_EQ(l.render.height, l.image.height) << context;
    // The viewer gets the lower part of the screen, as wide as it and the screen allow.
    EXPECT_EQ(l.viewer.width, std::min(1280, c.screen_width)) << context;
    EXPECT_GE(l.viewer.height, c.screen_height / 2 - 2 * c.title_bar) << context;
  }
}

}  // namespace
}  // namespace velunor
