// Viewer camera: the default view frames the mesh; orbit, pan, zoom and reset behave.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "view/viewer_camera.h"

namespace velunor {
namespace {

// Window position (pixels, y down) and normalised depth of a mesh point.
glm::vec3 to_window(const ViewCamera& camera, int width, int height, const glm::vec3& p) {
  // The divide by w needs a point off the eye plane. NDC y points up while window y points down,
  // hence the flip: NDC (0, 0) in an 800 by 600 window lands at (400, 300). Depth stays in the -1
  // to 1 range.
  const glm::vec4 clip =
      projection_matrix(camera, width, height) * view_matrix(camera) * glm::vec4(p, 1.0f);
  const glm::vec3 ndc = glm::vec3(clip) / clip.w;
  return {(ndc.x + 1) / 2 * width, (1 - ndc.y) / 2 * height, ndc.z};
}

glm::vec3 row(const Eigen::MatrixXd& V, int i) {
  return glm::vec3(V(i, 0), V(i, 1), V(i, 2));
}

struct Viewport {
  int width, height;
};
// Wide, tall and square shapes, so that width limits the view in some cases and height in others.
const Viewport kViewports[] = {{800, 600}, {300, 900}, {1280, 200}, {64, 64}};

struct Scene {
  std::string name;
  Eigen::MatrixXd V;
};

std::vector<Scene> scenes() {
  std::vector<Scene> result;
  // Random fills [-1, 1], so after the stretch and shift x lies between 997 and 1003. The large
  // offset exposes any framing that assumes a mesh near the origin.
  Eigen::MatrixXd cloud = Eigen::MatrixXd::Random(200, 3);
  cloud.col(0) *= 3;                                // elongated
  cloud.rowwise() += Eigen::RowVector3d(1000, -250, 40);  // far from the origin
  result.push_back({"cloud", cloud});
  Eigen::MatrixXd flat(4, 3);
  flat << 0, 0, 0, 10, 0, 0, 10, 0.01, 0, 0, 0.01, 0;  // thin sliver
  result.push_back({"sliver", flat});
  // A single vertex has a bounding box of zero extent, yet the camera still needs a non-empty
  // depth range around it.
  Eigen::MatrixXd point(1, 3);
  point << 2, 3, 4;
  result.push_back({"point", point});
  return result;
}

TEST(ViewerCamera, DefaultViewShowsEveryVertexInsideTheViewport) {
  for (const Scene& scene : scenes()) {
    // The camera is built without knowing the window size, so one distance has to frame the mesh
    // in each of the viewports below.
    const ViewCamera camera = default_view_camera(scene.V);
    for (const Viewport& vp : kViewports) {
      for (int i = 0; i < scene.V.rows(); ++i) {
        const glm::vec3 w = to_window(camera, vp.width, vp.height, row(scene.V, i));
        EXPECT_GE(w.x, 0);
        EXPECT_LE(w.x, vp.width);
        EXPECT_GE(w.y, 0);
        EXPECT_LE(w.y, vp.height);
        EXPECT_GT(w.z, -1);  // between the near and far planes
        EXPECT_LT(w.z, 1);
        // Stops at the first bad vertex and names it, instead of repeating the failure for the
        // remaining vertices and viewports.
        if (HasFailure()) FAIL() << scene.name << " " << vp.width << "x" << vp.height << " " << i;
      }
    }
  }
}

TEST(ViewerCamera, DefaultViewCentresTheBoundingBoxAndFillsTheView) {
  Eigen::MatrixXd V(2, 3);
  V << -1, 5, 2, 3, 7, 2;  // box centre (1, 6, 2)
  const ViewCamera camera = default_view_camera(V);
  EXPECT_NEAR(camera.centre.x, 1, 1e-6);
  EXPECT_NEAR(camera.centre.y, 6, 1e-6);
  EXPECT_NEAR(camera.centre.z, 2, 1e-6);
  const glm::vec3 c = to_window(camera, 400, 300, camera.centre);
  EXPECT_NEAR(c.x, 200, 1e-3);
  EXPECT_NEAR(c.y, 150, 1e-3);
  // Framed, not lost in the distance: the extreme vertex is well away from the centre.
  const glm::vec3 corner = to_window(camera, 400, 300, row(V, 1));
  // The window's half height is 150 pixels, so the vertex must land more than 45 pixels from the
  // middle.
  EXPECT_GT(std::hypot(corner.x - 200, corner.y - 150), 0.3 * 150);
}

TEST(ViewerCamera, EmptyMeshGivesAUsableCamera) {
  const ViewCamera camera = default_view_camera(Eigen::MatrixXd(0, 3));
  // With no vertices there is no extent to measure, so the radius falls back to 1, and the eye
  // must still sit outside that sphere.
  EXPECT_EQ(camera.radius, 1.0f);
  EXPECT_GT(camera.distance, camera.radius);
  const glm::mat4 p = projection_matrix(camera, 100, 100);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_TRUE(std::isfinite(p[i][j]));
}

TEST(ViewerCamera, OrbitKeepsTheCentreAndCarriesTheNearSideAlongTheDrag) {
  Eigen::MatrixXd V(2, 3);
  V << -1, -1, -1, 1, 1, 1;
  struct Drag {
    double dx, dy;
  };
  for (const Drag& d : {Drag{40, 0}, Drag{0, 40}, Drag{-30, 25}}) {
    // A fresh camera for each drag keeps the turns from adding up, and the near point below relies
    // on the default view having the eye on the +z side.
    ViewCamera camera = default_view_camera(V);
    // The point of the sphere nearest to the eye.
    const glm::vec3 near_point = camera.centre + glm::vec3(0, 0, camera.radius);
    orbit_view(camera, d.dx, d.dy, 800, 600);
    const glm::vec3 c = to_window(camera, 800, 600, camera.centre);
    EXPECT_NEAR(c.x, 400, 1e-2);
    EXPECT_NEAR(c.y, 300, 1e-2);
    const glm::vec3 moved = to_window(camera, 800, 600, near_point);
    // Moves the same way as the cursor.
    EXPECT_GT((moved.x - 400) * d.dx + (moved.y - 300) * d.dy, 0) << d.dx << "," << d.dy;
    // A zero cross product means the point moved parallel to the drag, while the dot product above
    // settles the direction. For the drag (40, 0) this holds moved.y within 0.00025 pixels of 300.
    EXPECT_NEAR((moved.x - 400) * d.dy - (moved.y - 300) * d.dx, 0, 1e-2) << d.dx << "," << d.dy;
  }
}

TEST(ViewerCamera, DragAcrossTheHeightTurnsHalfWayAndBackRestores) {
  Eigen::MatrixXd V(2, 3);
  V << -1, -1, -1, 1, 1, 1;
  ViewCamera camera = default_view_camera(V);
  const glm::mat4 start = view_matrix(camera);
  // The drag of 600 matches the window height, not its width of 800: the height sets the angle for
  // horizontal drags too.
  orbit_view(camera, 600, 0, 800, 600);
  // Half a turn about the vertical axis: the near point is now the far one.
  const glm::vec4 eye = view_matrix(camera) * glm::vec4(camera.centre + glm::vec3(0, 0, 1), 1);
  // In eye space the centre lies at z = -distance. A point one unit towards the eye starts at
  // -distance + 1 and ends at -distance - 1 after the half turn.
  EXPECT_NEAR(eye.z, -camera.distance - 1, 1e-4);
  orbit_view(camera, -600, 0, 800, 600);
  const glm::mat4 back = view_matrix(camera);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(back[i][j], start[i][j], 1e-4);
}

TEST(ViewerCamera, PanMovesTheCentreWithTheCursor) {
  Eigen::MatrixXd V(2, 3);
  V << 0, 0, 0, 4, 2, 1;
  struct Drag {
    double dx, dy;
    int width, height;
  };
  for (const Drag& d : {Drag{50, 0, 800, 600}, Drag{0, -20, 800, 600}, Drag{13, 7, 300, 900}}) {
    ViewCamera camera = default_view_camera(V);
    const glm::vec3 before = to_window(camera, d.width, d.height, camera.centre);
    // The centre has to leave its old window position by the drag itself, so a pan that merely
    // re-aimed the camera at a moved centre would fail: that centre would still project to the
    // middle.
    pan_view(camera, d.dx, d.dy, d.width, d.height);
    const glm::vec3 after = to_window(camera, d.width, d.height, camera.centre);
    EXPECT_NEAR(after.x - before.x, d.dx, 1e-2);
    EXPECT_NEAR(after.y - before.y, d.dy, 1e-2);
  }
}

TEST(ViewerCamera, ZoomMovesTheEyeAndStaysWithinBounds) {
  Eigen::MatrixXd V(2, 3);
  V << 0, 0, 0, 2, 2, 2;
  ViewCamera camera = default_view_camera(V);
  const float start = camera.distance;
  zoom_view(camera, 2);
  // Each step multiplies the distance by 0.9, so two steps give 0.9 * 0.9 = 0.81, and negative
  // steps undo them.
  EXPECT_NEAR(camera.distance, start * 0.81f, 1e-4);
  zoom_view(camera, -2);
  EXPECT_NEAR(camera.distance, start, 1e-4);
  zoom_view(camera, 1000);
  EXPECT_NEAR(camera.distance, 0.01f * camera.radius, 1e-6);
  // Unclamped, 0.9 to the power -1000 is about 6e45, beyond the range of a float, so the limit
  // must hold even when the scale overflows.
  zoom_view(camera, -1000);
  EXPECT_NEAR(camera.distance, 100.0f * camera.radius, 1e-3);
  // A NaN step count must leave the distance as it was, here still at the upper limit; once
  // stored, a NaN would spread into every later view.
  zoom_view(camera, std::nan(""));
  EXPECT_NEAR(camera.distance, 100.0f * camera.radius, 1e-3);
}

TEST(ViewerCamera, DepthRangeCoversTheMeshAtEveryZoom) {
  Eigen::MatrixXd V = Eigen::MatrixXd::Random(100, 3);
  // Forty steps in scale the distance by about 0.015, which puts the eye inside the mesh, while
  // forty out push it towards the upper limit.
  for (double steps : {-40.0, -5.0, 0.0, 5.0, 40.0}) {
    ViewCamera camera = default_view_camera(V);
    zoom_view(camera, steps);
    for (int i = 0; i < V.rows(); ++i) {
      // The eye looks along -z, so vertices in front of it have negative eye z and -eye.z is their
      // depth.
      const glm::vec4 eye = view_matrix(camera) * glm::vec4(row(V, i), 1);
      if (eye.z >= 0) continue;  // behind the eye when zoomed into the mesh
      const glm::vec3 w = to_window(camera, 500, 500, row(V, i));
      if (-eye.z < 2e-3 * camera.radius) continue;  // closer than the near plane may reach
      EXPECT_GT(w.z, -1) << steps << " " << i;
      EXPECT_LT(w.z, 1) << steps << " " << i;
    }
  }
}

}  // namespace
}  // namespace velunor
