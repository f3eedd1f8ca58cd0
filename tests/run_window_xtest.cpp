// A whole run on a display: the three windows open, the viewer shows the coloured mesh, and
// the run ends when the viewer is closed from outside.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <opencv2/core.hpp>
#include <filesystem>
#include <string>
#include <thread>

#include "helpers/run_program.h"
#include "helpers/tiny_scene.h"
#include "helpers/x11_capture.h"
#include "helpers/x11_close.h"

namespace velunor::test {
namespace {

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

unsigned long find_window(const std::string& title, int seconds) {
  const std::string ids = command_output("timeout " + std::to_string(seconds) +
                                         " xdotool search --sync --name '^" + title + "$'");
  return ids.empty() ? 0 : std::stoul(ids);
}

TEST(RunOnADisplay, ShowsThreeWindowsAndEndsWhenTheViewerCloses) {
  ScratchDir dir;
  TinySceneOptions o;
  o.iter_max = 1;
  o.iter_max_T = 3;
  write_tiny_scene(dir, o);

  // timeout ends the run should the close below never arrive; the joiner waits for it on
  // every way out of this test.
  ProgramResult result;
  std::thread run([&] {
    result = run_program("/usr/bin/timeout", {"180", build_path("velunor")}, dir.path(), true);
  });
  struct Joiner {
    std::thread& thread;
    ~Joiner() {
      if (thread.joinable()) thread.join();
    }
  } joiner{run};

  const unsigned long viewer = find_window("Velunor", 120);
  ASSERT_NE(viewer, 0u) << "the viewer did not open";
  EXPECT_NE(find_window("RenderDepth", 5), 0u);
  EXPECT_NE(find_window("img", 5), 0u);

  // The viewer's first frame can take a while on a loaded machine: look until it shows.
  cv::Mat shot;
  int background = 0, other = 0;
  for (int attempt = 0; attempt < 60; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    shot = capture_window(viewer);
    if (shot.empty()) continue;  // not viewable yet
    background = other = 0;
    for (int r = 0; r < shot.rows; ++r)
      for (int c = 0; c < shot.cols; ++c) {
        const cv::Vec3b p = shot.at<cv::Vec3b>(r, c);
        (p[1] == 0 && p[2] == 0 && p[0] >= 24 && p[0] <= 27) ? ++background : ++other;
      }
    if (background > static_cast<int>(shot.total() / 10) &&
        other > static_cast<int>(shot.total() / 100))
      break;
  }
  ASSERT_FALSE(shot.empty()) << "the viewer never became viewable";
  EXPECT_GT(background, shot.total() / 10) << "no background in the viewer";
  EXPECT_GT(other, shot.total() / 100) << "no mesh in the viewer";

  EXPECT_TRUE(request_window_close(viewer));
  run.join();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Optimizing T...\npose 0...\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/colored_mesh.ply")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/preview.png")));
  // The saved overlays, the cameras for other tools and the report are kept in window mode too.
  for (const char* name : {"out/overlay/color0.png", "out/overlay/color1.png",
                           "out/colmap/images.txt", "out/report.json"})
    EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The place and size of X window `window` as xdotool reports them.
Geometry window_geometry(unsigned long window) {
  const std::string text =
      command_output("xdotool getwindowgeometry " + std::to_string(window) + " 2>/dev/null");
  Geometry g;
  const std::size_t position = text.find("Position: "), geometry = text.find("Geometry: ");
  if (position != std::string::npos)
    std::sscanf(text.c_str() + position, "Position: %d,%d", &g.x, &g.y);
  if (geometry != std::string::npos)
    std::sscanf(text.c_str() + geometry, "Geometry: %dx%d", &g.width, &g.height);
  return g;
}

bool overlap(const Geometry& a, const Geometry& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
         b.y < a.y + a.height;
}

// Photographs wider than the screen (1280 x 1024 under with_xvfb.sh): every window is seen
// whole and none hides another, the photograph's window keeps its aspect, the viewer names
// its keys at its foot, and standard error says that the viewer waits.
TEST(RunOnADisplay, WindowsFitTheScreenSideBySide) {
  ScratchDir dir;
  TinySceneOptions o;
  o.width = 1501;
  o.height = 1000;
  o.iter_max = 1;
  o.iter_max_T = 2;
  write_tiny_scene(dir, o);

  ProgramResult result;
  std::thread run([&] {
    result = run_program("/usr/bin/timeout", {"180", build_path("velunor")}, dir.path(), true);
  });
  struct Joiner {
    std::thread& thread;
    ~Joiner() {
      if (thread.joinable()) thread.join();
    }
  } joiner{run};

  const unsigned long viewer = find_window("Velunor", 120);
  ASSERT_NE(viewer, 0u) << "the viewer did not open";
  const unsigned long render = find_window("RenderDepth", 5), image = find_window("img", 5);
  ASSERT_NE(render, 0u);
  ASSERT_NE(image, 0u);
  // The viewer's frame, once drawn, carries the line of keys on its lowest rows.
  cv::Mat shot;
  int lit = 0;
  for (int attempt = 0; attempt < 60 && lit == 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    shot = capture_window(viewer);
    if (shot.empty()) continue;
    const cv::Mat foot = shot.rowRange(shot.rows - 24, shot.rows).colRange(0, shot.cols / 3);
    for (int r = 0; r < foot.rows; ++r)
      for (int c = 0; c < foot.cols; ++c) {
        const cv::Vec3b p = foot.at<cv::Vec3b>(r, c);
        if (p[0] > 120 && p[1] > 120 && p[2] > 120) ++lit;
      }
  }
  EXPECT_GT(lit, 50) << "no key hint at the viewer's foot";

  const Geometry windows[] = {window_geometry(render), window_geometry(image),
                              window_geometry(viewer)};
  const char* names[] = {"RenderDepth", "img", "Velunor"};
  for (int i = 0; i < 3; ++i) {
    const Geometry& g = windows[i];
    EXPECT_GT(g.width, 100) << names[i];
    EXPECT_GE(g.x, 0) << names[i];
    EXPECT_GE(g.y, 0) << names[i];
    EXPECT_LE(g.x + g.width, 1280) << names[i];
    EXPECT_LE(g.y + g.height, 1024) << names[i];
    for (int j = i + 1; j < 3; ++j)
      EXPECT_FALSE(overlap(g, windows[j])) << names[i] << " and " << names[j];
  }
  EXPECT_NEAR(static_cast<double>(windows[1].width) / windows[1].height, 1501.0 / 1000.0, 0.02);

  EXPECT_TRUE(request_window_close(viewer));
  run.join();
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = split_lines(result.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "velunor: done; the viewer is open — press Escape or close it to end");
}

}  // namespace
}  // namespace velunor::test
