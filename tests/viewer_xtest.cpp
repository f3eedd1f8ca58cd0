// The viewer window under a virtual X server: title, first frame, keys, mouse, resize, close.
// A driver thread works the window from outside with xdotool while run_viewer runs here.

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "helpers/viewer_fixtures.h"
#include "helpers/x11_close.h"
#include "view/viewer.h"

namespace velunor {
namespace {

using test::ColoredMesh;
using test::count_background;

// Runs a shell command (fixed text built by the test) and returns its standard output.
std::string run_command(const std::string& command) {
  std::string output;
  // Errors of windows that have just closed are expected noise.
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), int(buffer.size()), pipe) != nullptr) output += buffer.data();
  pclose(pipe);
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

// Frames as the viewer hands them over, for the driver thread to wait on.
class FrameLog {
 public:
  bool on_frame(const cv::Mat& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    latest_ = frame.clone();
    ++count_;
    changed_.notify_all();
    return !stop_;
  }
  // Waits up to 15 s for a frame that satisfies `wanted`; that frame, or empty.
  cv::Mat wait_for(const std::function<bool(const cv::Mat&)>& wanted) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool found = changed_.wait_for(lock, std::chrono::seconds(15), [&] {
      return count_ > 0 && wanted(latest_);
    });
    return found ? latest_.clone() : cv::Mat();
  }
  // Called once run_viewer has returned.
  void mark_returned() {
    std::lock_guard<std::mutex> lock(mutex_);
    returned_ = true;
    changed_.notify_all();
  }
  // Waits up to 10 s for run_viewer to return; if it does not, closes it through stop() so
  // that the test ends, and reports false.
  bool wait_returned() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (changed_.wait_for(lock, std::chrono::seconds(10), [&] { return returned_; })) return true;
    lock.unlock();
    stop();
    return false;
  }
  // Makes the viewer close at its next frame, and wakes it for one.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    glfwPostEmptyEvent();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  cv::Mat latest_;
  int count_ = 0;
  bool stop_ = false;
  bool returned_ = false;
};

// Red upper half, green lower half of a square: the diagonals of both show in the wireframe.
ColoredMesh two_color_square() {
  return test::merge_meshes(test::colored_quad(-1, 0, 1, 1, 0, {1, 0, 0}),
                            test::colored_quad(-1, -1, 1, 0, 0, {0, 1, 0}));
}

int count_black(const cv::Mat& image) {
  int count = 0;
  for (int r = 0; r < image.rows; ++r)
    for (int c = 0; c < image.cols; ++c) count += image.at<cv::Vec3b>(r, c) == cv::Vec3b(0, 0, 0);
  return count;
}

// Leftmost column of row `row` that is not background; -1 when there is none.
int first_mesh_column(const cv::Mat& image, int row) {
  for (int c = 0; c < image.cols; ++c)
    if (!test::is_background(image.at<cv::Vec3b>(row, c))) return c;
  return -1;
}

bool same_image(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) <= 2;
}

bool shows_mesh_on_background(const cv::Mat& frame) {
  const int background = count_background(frame);
  return background > 0 && background < frame.rows * frame.cols;
}

TEST(ViewerWindow, OpensTitledWindowAndFollowsKeysMouseAndResize) {
  const test::HeldDisplay held;
  ASSERT_TRUE(held.connected());
  const ColoredMesh mesh = two_color_square();
  FrameLog log;
  ViewerOptions options;
  options.width = 640;
  options.height = 480;
  options.on_frame = [&log](const cv::Mat& frame) { return log.on_frame(frame); };

  std::string window_id, window_name;
  bool closed_by_escape = false;
  cv::Mat first, wired, unwired, turned, reset, zoomed, panned, resized;
  std::thread driver([&] {
    window_id = run_command("timeout 20 xdotool search --sync --name '^Velunor$'");
    if (window_id.empty() || window_id.find_first_not_of("0123456789") != std::string::npos) {
      log.stop();
      return;
    }
    const std::string xdo = "xdotool ";
    const std::string window = " --window " + window_id + " ";
    window_name = run_command(xdo + "getwindowname " + window_id);
    first = log.wait_for(shows_mesh_on_background);
    if (first.empty()) return log.stop();

    run_command(xdo + "key" + window + "l");
    wired = log.wait_for([](const cv::Mat& f) { return count_black(f) > 100; });
    run_command(xdo + "key" + window + "L");
    unwired = log.wait_for([&](const cv::Mat& f) { return same_image(f, first); });

    run_command(xdo + "mousemove" + window + "320 240 mousedown 1 mousemove" + window +
                "420 260 mouseup 1");
    turned = log.wait_for([&](const cv::Mat& f) { return !same_image(f, first); });
    run_command(xdo + "key" + window + "z");
    reset = log.wait_for([&](const cv::Mat& f) { return same_image(f, first); });

    run_command(xdo + "mousemove" + window + "320 240 click 4 click 4 click 4");
    zoomed = log.wait_for([&](const cv::Mat& f) {
      return count_background(f) < count_background(first) - 1000;
    });
    run_command(xdo + "key" + window + "Z");
    log.wait_for([&](const cv::Mat& f) { return same_image(f, first); });

    run_command(xdo + "mousemove" + window + "320 240 mousedown 3 mousemove" + window +
                "420 240 mouseup 3");
    panned = log.wait_for([&](const cv::Mat& f) { return !same_image(f, first); });
    run_command(xdo + "key" + window + "z");
    log.wait_for([&](const cv::Mat& f) { return same_image(f, first); });

    run_command(xdo + "windowsize " + window_id + " 400 300");
    resized = log.wait_for([](const cv::Mat& f) { return f.cols == 400 && f.rows == 300; });

    run_command(xdo + "key" + window + "Escape");
    closed_by_escape = log.wait_returned();
  });

  std::string error;
  const bool ok = run_viewer(mesh.V, mesh.F, mesh.C, "Velunor", options, error);
  log.mark_returned();
  driver.join();

  EXPECT_TRUE(ok) << error;
  EXPECT_TRUE(closed_by_escape);
  ASSERT_FALSE(window_id.empty()) << "no window titled Velunor appeared";
  EXPECT_EQ(window_name, "Velunor");
  ASSERT_FALSE(first.empty()) << "no frame with both mesh and background";
  EXPECT_EQ(first.size(), cv::Size(640, 480));
  EXPECT_TRUE(test::is_background(first.at<cv::Vec3b>(0, 0)));
  // Wireframe off at the start; the square's middle shows its two colours.
  EXPECT_EQ(count_black(first), 0);
  EXPECT_GT(first.at<cv::Vec3b>(200, 300)[2], 200);  // red above
  EXPECT_GT(first.at<cv::Vec3b>(280, 300)[1], 200);  // green below
  EXPECT_FALSE(wired.empty()) << "'l' drew no lines";
  EXPECT_FALSE(unwired.empty()) << "'L' did not take the lines away";
  EXPECT_FALSE(turned.empty()) << "left drag did not turn the view";
  EXPECT_FALSE(reset.empty()) << "'z' did not bring back the first view";
  EXPECT_FALSE(zoomed.empty()) << "the wheel did not zoom in";
  ASSERT_FALSE(panned.empty()) << "right drag did not pan";
  // The square moved right with the cursor, by the drag's 100 pixels.
  EXPECT_NEAR(first_mesh_column(panned, 240) - first_mesh_column(first, 240), 100, 3);
  ASSERT_FALSE(resized.empty()) << "no frame at the new window size";
  EXPECT_TRUE(shows_mesh_on_background(resized));
  EXPECT_TRUE(test::is_background(resized.at<cv::Vec3b>(0, 0)));
  EXPECT_FALSE(test::is_background(resized.at<cv::Vec3b>(150, 200)));
}

TEST(ViewerWindow, DefaultWindowSizeAndCloseFromTheFrameHook) {
  const test::HeldDisplay held;
  ASSERT_TRUE(held.connected());
  const ColoredMesh mesh = two_color_square();
  cv::Mat first;
  ViewerOptions options;
  options.on_frame = [&first](const cv::Mat& frame) {
    first = frame.clone();
    return false;
  };
  std::string error;
  EXPECT_TRUE(run_viewer(mesh.V, mesh.F, mesh.C, "Velunor", options, error)) << error;
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.size(), cv::Size(1280, 800));
  EXPECT_TRUE(shows_mesh_on_background(first));
}

TEST(ViewerWindow, CloseButtonEndsTheViewer) {
  const test::HeldDisplay held;
  ASSERT_TRUE(held.connected());
  // The window manager's close request, as the close button sends it.
  const ColoredMesh mesh = two_color_square();
  FrameLog log;
  ViewerOptions options;
  options.width = 320;
  options.height = 240;
  options.on_frame = [&log](const cv::Mat& frame) { return log.on_frame(frame); };
  bool closed_from_outside = false;
  std::thread driver([&] {
    const std::string id =
        run_command("timeout 20 xdotool search --sync --name '^Velunor$'");
    if (id.empty() || log.wait_for(shows_mesh_on_background).empty()) return log.stop();
    if (!test::request_window_close(std::stoul(id))) return log.stop();
    closed_from_outside = log.wait_returned();
  });
  std::string error;
  EXPECT_TRUE(run_viewer(mesh.V, mesh.F, mesh.C, "Velunor", options, error)) << error;
  log.mark_returned();
  driver.join();
  EXPECT_TRUE(closed_from_outside);
}

TEST(ViewerWindow, BadMeshFailsBeforeAnyWindowOpens) {
  ColoredMesh mesh = two_color_square();
  mesh.F(0, 0) = 99;
  std::string error;
  EXPECT_FALSE(run_viewer(mesh.V, mesh.F, mesh.C, "Velunor", error));
  EXPECT_NE(error.find("out of range"), std::string::npos) << error;
}

}  // namespace
}  // namespace velunor
