#pragma once
// The result viewer: the coloured mesh with simple lighting, orbit, pan and zoom.

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <string>

namespace velunor {

// Opens a resizable window titled `title` (background (0, 0, 0.1), wireframe off) showing
// V, F with per-vertex colours C (n x 3, red-green-blue, 0..1) and runs until it is closed
// (close button or Escape). Left drag orbits, right drag pans, the wheel zooms, 'L' toggles
// the wireframe, 'Z' resets the view. Returns false with `error` if no window could open.
bool run_viewer(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& C,
                const std::string& title, std::string& error);

// Renders the viewer's default view of the mesh into `image` (CV_8UC3, blue-green-red,
// width x height) with the GL context current on this thread, through an offscreen framebuffer.
bool render_preview(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& C,
                    int width, int height, cv::Mat& image, std::string& error);

}  // namespace velunor
