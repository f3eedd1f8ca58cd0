#pragma once
// Small scenes for depth-render and visibility tests, in the camera frame of an identity pose
// (x right, y down, z forward) unless a pose is given.

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <memory>

#include "render/depth_renderer.h"
#include "render/render_context.h"

namespace velunor::test {

// Tests that render: start() makes a headless context (whatever DISPLAY says) and a depth
// renderer of the intrinsics for a width x height image, failing the test when either cannot
// be made.
class HeadlessRenderTest : public ::testing::Test {
 protected:
  void start(const Intrinsics& intrinsics, int width, int height);

  std::unique_ptr<RenderContext> context_;
  std::unique_ptr<DepthRenderer> renderer_;
};

// Axis-aligned rectangle [x0, x1] x [y0, y1] at depth z, two triangles, appended to V, F.
void add_rectangle(double x0, double x1, double y0, double y1, double z, Eigen::MatrixXd& V,
                   Eigen::MatrixXi& F);

// Appends one vertex that no triangle uses; returns its row.
int add_vertex(const Eigen::Vector3d& p, Eigen::MatrixXd& V);

// A bumpy height field of about 2 * cells^2 triangles in front of the camera, z around `depth`,
// spanning `half` to each side; deterministic.
void bumpy_grid(int cells, double half, double depth, Eigen::MatrixXd& V, Eigen::MatrixXi& F);

}  // namespace velunor::test
