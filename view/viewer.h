#pragma once
// The result viewer: the coloured mesh with simple lighting, orbit, pan and zoom.

#include <Eigen/Core>
#include <functional>
#include <opencv2/core.hpp>
#include <string>

#include "view/mesh_texture.h"

namespace velunor {

struct ViewerOptions {
  int width = 1280;  // initial window size, screen coordinates
  int height = 800;
  int x = -1, y = -1;       // initial position of the window's top-left corner; -1: the system's
  bool key_hint = true;     // a line at the foot of the window names the keys
  // Called after each drawn frame with that frame (CV_8UC3, blue-green-red, top row first);
  // returning false closes the viewer. For tests and screenshots; unset, no frame is read back.
  std::function<bool(const cv::Mat& frame)> on_frame;
  // A texture of the mesh, shown at the start; 'T' switches between it and the vertex colours.
  const MeshTexture* texture = nullptr;
};

// Opens a resizable window titled `title` (background (0, 0, 0.1), wireframe off) showing
// V, F with per-vertex colours C (n x 3, red-green-blue, 0..1; empty means black) and runs
// until it is closed (close button or Escape). Left drag orbits, right drag pans, the wheel
// zooms, 'L' toggles the wireframe, 'Z' resets the view; a line at the window's foot says so. Returns false with `error` if no
// window could open or the mesh cannot be shown.
bool run_viewer(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& C,
                const std::string& title, std::string& error);
bool run_viewer(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& C,
                const std::string& title, const ViewerOptions& options, std::string& error);

// Renders the viewer's default view of the mesh into `image` (CV_8UC3, blue-green-red,
// width x height) with the GL context current on this thread, through an offscreen framebuffer,
// with `texture` when given, else with the vertex colours C. The caller's framebuffer binding
// and viewport are left as they were. False with `error` when no context is current, the size
// is not positive or the mesh or texture cannot be shown.
bool render_preview(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& C,
                    int width, int height, cv::Mat& image, std::string& error,
                    const MeshTexture* texture = nullptr);

}  // namespace velunor
