// Tests of the generator's scenes that look like real photogrammetry: a backdrop that only the
// photographs show, a façade on an arc of cameras, a mesh of part of the photographed surface,
// a mesh bulge that the photographs lack, vignetting and JPEG photographs; and that the
// defaults still make the scenes of before.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <array>
#include <cstdint>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <set>

#include "camera/frames.h"
#include "camera/projection.h"
#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "io/mesh_reader.h"
#include "io/photo_file.h"
#include "tools/evaluate.h"
#include "tools/scene_cameras.h"
#include "tools/scene_content.h"
#include "tools/scene_generator.h"
#include "tools/scene_io.h"

namespace velunor {
namespace {

using test::ScratchDir;

// Sizes small enough for quick tests. `out_dir` may be empty where a test only builds the content
// in memory and writes nothing.
SceneOptions small_options(const std::string& out_dir) {
  SceneOptions o;
  o.out_dir = out_dir;
  o.vertices = 1500;
  o.views = 3;
  o.width = 160;
  o.height = 120;
  return o;
}

cv::Mat photo(const ScratchDir& dir, int view) {
  return cv::imread(dir.file("data/color" + std::to_string(view) + ".png"), cv::IMREAD_COLOR);
}

// The file's matrices follow another convention, so each is converted to the camera-from-mesh form
// used by the tests' projections. A failed read is reported but does not stop the calling test,
// which therefore checks the number of poses itself.
Poses truth_poses(const ScratchDir& dir) {
  Poses file, poses;
  std::string error;
  EXPECT_TRUE(read_scene_poses(dir.file("truth/true_poses.txt"), file, error)) << error;
  for (const Eigen::Matrix4d& M : file) poses.push_back(cam_from_mesh_from_file(M));
  return poses;
}

// The scene's content with its backdrop placed, as generate_scene makes it.
SceneContent content_of(const SceneOptions& o, Poses& poses) {
  // The order is fixed by what each step needs: the poses are placed around the finished content,
  // and the backdrop needs both the poses and the camera distance. `poses` is filled for the
  // caller, who renders from the same cameras.
  SceneContent content;
  std::string error;
  EXPECT_TRUE(make_scene_content(o, content, error)) << error;
  const Intrinsics K = scene_intrinsics(o.width, o.height);
  double distance = 0.0;
  poses = scene_truth_poses(o, content, {pinhole_camera(K, o.width, o.height)}, distance);
  place_backdrop(o, poses, distance, content);
  return content;
}

PinholeCamera camera_of(const SceneOptions& o, const Eigen::Matrix4d& pose) {
  return {pose, scene_intrinsics(o.width, o.height), o.width, o.height};
}

long count_true(const VertexFlags& flags) { return std::count(flags.begin(), flags.end(), true); }

Eigen::MatrixXd obj_vertices(const std::string& path) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  std::string error;
  EXPECT_TRUE(read_triangle_mesh(path, V, F, error)) << error;
  return V;
}

// ---- backdrop ----

TEST(SceneBackdrop, PhotographsShowItAroundTheObjectAndTheMeshHoldsOnlyTheObject) {
  // The same scene is generated twice with only the background changed. Noise is off so that an
  // object pixel can be compared for equality between the two photographs.
  ScratchDir plain, textured;
  SceneOptions o = small_options(plain.path());
  o.noise = 0.0;
  std::string error;
  ASSERT_TRUE(generate_scene(o, error)) << error;
  o.out_dir = textured.path();
  o.textured_background = true;
  ASSERT_TRUE(generate_scene(o, error)) << error;

  // The mesh, the poses and the truth are those of the object alone.
  for (const char* name : {"data/out.obj", "data/pose.txt", "truth/true_poses.txt",
                           "truth/true_colors.ply", "truth/seen_vertices.txt"})
    EXPECT_EQ(test::read_file(plain.file(name)), test::read_file(textured.file(name))) << name;

  // The flat grey of the plain photograph serves as the mask: any pixel of another colour belongs
  // to the object.
  const cv::Vec3b grey(38, 38, 38);
  for (int i = 0; i < o.views; ++i) {
    const cv::Mat p = photo(plain, i), t = photo(textured, i);
    ASSERT_FALSE(p.empty());
    ASSERT_FALSE(t.empty());
    long object = 0, object_same = 0, around = 0, around_replaced = 0;
    // Object pixels keep the marker -1, which no grey level can take, so that the statistics below
    // can skip them.
    cv::Mat around_grey(p.size(), CV_32F, cv::Scalar(-1));
    for (int y = 0; y < p.rows; ++y)
      for (int x = 0; x < p.cols; ++x) {
        const cv::Vec3b a = p.at<cv::Vec3b>(y, x), b = t.at<cv::Vec3b>(y, x);
        if (a != grey) {
          ++object;
          object_same += a == b;
        } else {
          ++around;
          // A texture pixel may happen to be exactly this grey, which is why the check asks for 98
          // % and not all of them.
          around_replaced += b != grey;
          around_grey.at<float>(y, x) = (b[0] + b[1] + b[2]) / 3.0f;
        }
      }
    // The object is drawn over the backdrop exactly as over the plain grey.
    EXPECT_GT(object, p.total() / 10) << "view " << i;
    EXPECT_EQ(object_same, object) << "view " << i;
    // Around it, a texture with gradients everywhere instead of the flat grey.
    EXPECT_GT(around_replaced, 0.98 * around) << "view " << i;
    // Two measures are needed: the spread shows that the backdrop varies over the photograph, and
    // the mean step between neighbours shows that it varies locally, which a few large flat areas
    // would not.
    double sum = 0, sum2 = 0, change = 0;
    long n = 0, neighbours = 0;
    for (int y = 0; y < p.rows; ++y)
      for (int x = 0; x + 1 < p.cols; ++x) {
        const float g = around_grey.at<float>(y, x), h = around_grey.at<float>(y, x + 1);
        if (g < 0) continue;
        sum += g;
        sum2 += g * g;
        ++n;
        // A pair counts only if both pixels are backdrop; a step across the object's outline would
        // pass for texture.
        if (h >= 0) {
          change += std::abs(h - g);
          ++neighbours;
        }
      }
    // The standard deviation as the root of the mean square less the squared mean.
    const double mean = sum / n, spread = std::sqrt(sum2 / n - mean * mean);
    EXPECT_GT(spread, 15.0) << "view " << i;
    EXPECT_GT(change / neighbours, 1.0) << "view " << i;  // grey levels per pixel
  }
}

TEST(SceneBackdrop, ClosesTheSceneBehindTheObjectWithTheGroundBelowIt) {
  SceneOptions o = small_options("");
  o.textured_background = true;
  Poses poses;
  const SceneContent content = content_of(o, poses);
  ASSERT_TRUE(content.backdrop.present);
  // The y axis points up, so the ground must be no higher than the object's lowest vertex.
  EXPECT_LE(content.backdrop.ground_y, content.V.col(1).minCoeff());
  // A rotation keeps lengths, so the norm of the translation is the camera's distance from the
  // mesh's origin.
  const double distance = poses[0].topRightCorner<3, 1>().norm();
  EXPECT_NEAR(content.backdrop.sky_radius, 6.0 * distance, 1e-9);
  for (const Eigen::Matrix4d& pose : poses) {
    const PinholeCamera camera = camera_of(o, pose);
    std::vector<RasterVertex> projected;
    cv::Mat bgr, depth;
    render_photo(content, camera, o.shading, projected, bgr, depth);
    // Every pixel sees something; the ground fills the bottom row, the sky the top row.
    double lo = HUGE_VAL, hi = 0.0;
    for (int y = 0; y < depth.rows; ++y)
      for (int x = 0; x < depth.cols; ++x) {
        // A pixel that no surface covers would have no finite depth, so this shows that ground and
        // sky together leave no gap.
        ASSERT_TRUE(std::isfinite(depth.at<float>(y, x))) << x << "," << y;
        lo = std::min(lo, static_cast<double>(depth.at<float>(y, x)));
        hi = std::max(hi, static_cast<double>(depth.at<float>(y, x)));
      }
    // Something must be nearer than the origin and something farther than four camera distances,
    // which only the sky, at a radius of six, is meant to supply.
    EXPECT_LT(lo, distance);
    EXPECT_GT(hi, 4.0 * distance);
    const Eigen::Matrix3d R = pose.topLeftCorner<3, 3>();
    // The pose maps X to R X + t, so the camera centre, which maps to zero, is -R^T t.
    const Eigen::Vector3d centre = -R.transpose() * pose.topRightCorner<3, 1>();
    const Intrinsics K = camera.intrinsics;
    const double bottom = depth.at<float>(depth.rows - 1, 0);
    // The ray through the bottom left pixel has z = 1 in the camera's frame. Depth is measured
    // along that axis, so multiplying the unnormalised ray by it gives the surface point; a unit
    // ray would end short of the ground.
    const Eigen::Vector3d ray = R.transpose() * Eigen::Vector3d(-K.cx / K.fx, (depth.rows - 1 - K.cy) / K.fy, 1.0);
    EXPECT_NEAR((centre + bottom * ray).y(), content.backdrop.ground_y, 1e-4);
  }
}

// ---- façade ----

TEST(SceneFacade, AWallWithReliefOnAnArcOfCamerasThatItFills) {
  // Checks the wall's shape from the written mesh first, then the cameras from the written poses,
  // so the test covers the files and not just the generator's memory.
  ScratchDir dir;
  SceneOptions o = small_options(dir.path());
  o.shape = SceneShape::facade;
  o.vertices = 4000;
  o.views = 5;
  std::string error;
  ASSERT_TRUE(generate_scene(o, error)) << error;
  const Eigen::MatrixXd V = obj_vertices(dir.file("data/out.obj"));
  ASSERT_GT(V.rows(), 3500);
  const Eigen::RowVector3d lo = V.colwise().minCoeff(), hi = V.colwise().maxCoeff();
  EXPECT_NEAR(hi(0) - lo(0), kSceneObjectSize, 1e-12);  // the width is the largest side
  // The wall is 4 wide for 2.5 high, a ratio of 0.625, and scaling must keep it.
  EXPECT_NEAR((hi(1) - lo(1)) / (hi(0) - lo(0)), 2.5 / 4.0, 1e-9);
  // Mostly planar: most vertices on the wall's plane, the relief a few centimetres deep.
  std::vector<double> z(V.col(2).data(), V.col(2).data() + V.rows());
  // The median depth finds the wall's plane without knowing where the generator put it, as long as
  // neither the parts in front nor those behind hold half of the vertices. nth_element reorders
  // its input, hence the copy.
  std::nth_element(z.begin(), z.begin() + z.size() / 2, z.end());
  const double wall = z[z.size() / 2];
  long on_wall = 0;
  // Vertices on the plane share its depth almost to the last digit, so the tiny tolerance leaves
  // out even shallow relief.
  for (Eigen::Index k = 0; k < V.rows(); ++k) on_wall += std::abs(V(k, 2) - wall) < 1e-9;
  EXPECT_GT(on_wall, V.rows() / 3);
  EXPECT_GT(hi(2) - lo(2), 0.05 * kSceneObjectSize);
  EXPECT_LT(hi(2) - lo(2), 0.2 * kSceneObjectSize);

  const Poses poses = truth_poses(dir);
  ASSERT_EQ(poses.size(), 5u);
  const Intrinsics K = scene_intrinsics(o.width, o.height);
  double widest = 0.0;
  for (std::size_t i = 0; i < poses.size(); ++i) {
    const Eigen::Matrix3d R = poses[i].topLeftCorner<3, 3>();
    const Eigen::Vector3d centre = -R.transpose() * poses[i].topRightCorner<3, 1>();
    // In front of the wall, from -35 to +35 degrees, a little above its middle, looking at it.
    const double azimuth = std::atan2(centre.x(), centre.z()) * 180.0 / EIGEN_PI;
    EXPECT_NEAR(azimuth, -35.0 + 70.0 * i / 4.0, 1e-9) << i;
    EXPECT_GT(centre.y(), 0.0) << i;
    // A height below a quarter of the distance keeps the camera less than about 14.5 degrees above
    // the horizontal.
    EXPECT_LT(centre.y(), 0.25 * centre.norm()) << i;
    // The third row of R is the viewing direction in mesh coordinates. A dot product of 1 with the
    // direction back to the origin means that the camera looks straight at it.
    EXPECT_NEAR(R.row(2).dot(-centre.normalized()), 1.0, 1e-12) << i;
    // The whole wall inside the photograph, and filling most of it across.
    double u_lo = HUGE_VAL, u_hi = -HUGE_VAL;
    for (Eigen::Index k = 0; k < V.rows(); ++k) {
      const Eigen::Vector3d X = R * V.row(k).transpose() + poses[i].topRightCorner<3, 1>();
      const Eigen::Vector2d w = project_camera_point(X.x(), X.y(), X.z(), K);
      ASSERT_GE(w.x(), kBorderMargin);
      ASSERT_GE(w.y(), kBorderMargin);
      ASSERT_LE(w.x(), o.width - 1 - kBorderMargin);
      ASSERT_LE(w.y(), o.height - 1 - kBorderMargin);
      u_lo = std::min(u_lo, w.x());
      u_hi = std::max(u_hi, w.x());
    }
    // Of the width inside 2 * kBorderMargin of both sides, the wall spans most.
    const double usable = o.width - 4.0 * kBorderMargin;
    // The bound for each view is looser than the 0.75 asked of the widest one, because a wall seen
    // from 35 degrees to the side is foreshortened, by about cos 35 = 0.82.
    EXPECT_GT(u_hi - u_lo, 0.65 * usable) << i;
    widest = std::max(widest, (u_hi - u_lo) / usable);
  }
  EXPECT_GT(widest, 0.75);
  VertexFlags seen;
  ASSERT_TRUE(read_vertex_flags(dir.file("truth/seen_vertices.txt"), seen, error)) << error;
  EXPECT_GT(count_true(seen), 0.9 * V.rows());
}

// ---- part of the surface ----

TEST(ScenePartial, TheMeshIsTheCentralPartAndItsBordersLieInsideThePhotographs) {
  // `content.V` is the whole photographed wall and `mesh_V()` the part that is written. The test
  // first compares the two in memory, then the written files with the mesh, and last looks at both
  // through each camera.
  ScratchDir dir;
  SceneOptions o = small_options(dir.path());
  o.shape = SceneShape::facade;
  o.vertices = 4000;
  o.partial = 0.5;
  o.textured_background = true;
  Poses poses;
  const SceneContent content = content_of(o, poses);
  const Eigen::MatrixXd& M = content.mesh_V();
  ASSERT_FALSE(content.mesh_is_object());
  EXPECT_GT(M.rows(), 0.4 * content.V.rows());
  EXPECT_LT(M.rows(), 0.6 * content.V.rows());
  // The mesh's vertices are the object's, and span the central half of its width.
  std::set<std::array<double, 3>> object;
  for (Eigen::Index k = 0; k < content.V.rows(); ++k)
    object.insert({content.V(k, 0), content.V(k, 1), content.V(k, 2)});
  for (Eigen::Index k = 0; k < M.rows(); ++k)
    ASSERT_EQ(object.count({M(k, 0), M(k, 1), M(k, 2)}), 1u) << k;
  const double width = content.V.col(0).maxCoeff() - content.V.col(0).minCoeff();
  const double x_lo = M.col(0).minCoeff(), x_hi = M.col(0).maxCoeff();
  // The border can only run along existing vertices, so the width may miss one half by a little.
  EXPECT_NEAR((x_hi - x_lo) / width, 0.5, 0.02);

  // What is written is the mesh, and the truth describes it.
  std::string error;
  ASSERT_TRUE(generate_scene(o, error)) << error;
  EXPECT_EQ(obj_vertices(dir.file("data/out.obj")).rows(), M.rows());
  Eigen::MatrixXd V_true, C_true;
  ASSERT_TRUE(read_rgb_ply(dir.file("truth/true_colors.ply"), V_true, C_true, error)) << error;
  // Zero difference requires the file to keep the vertex order as well as the full coordinates.
  EXPECT_EQ(test::max_abs_diff(V_true, M), 0.0);
  VertexFlags seen;
  ASSERT_TRUE(read_vertex_flags(dir.file("truth/seen_vertices.txt"), seen, error)) << error;
  // One flag per vertex of the written part; flags for the whole wall would be about twice as
  // many.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(M.rows()));
  EXPECT_GT(count_true(seen), 0.9 * M.rows());

  for (std::size_t i = 0; i < poses.size(); ++i) {
    const PinholeCamera camera = camera_of(o, poses[i]);
    std::vector<RasterVertex> projected;
    cv::Mat bgr, depth;
    render_photo(content, camera, o.shading, projected, bgr, depth);
    // Both side borders of the mesh project well inside the photograph ...
    for (Eigen::Index k = 0; k < M.rows(); ++k) {
      // The limits were taken from this same matrix, so the exact comparison picks at least one
      // vertex on each border.
      if (M(k, 0) != x_lo && M(k, 0) != x_hi) continue;
      const Eigen::Vector3d X = poses[i].topLeftCorner<3, 3>() * M.row(k).transpose() +
                                poses[i].topRightCorner<3, 1>();
      const Eigen::Vector2d w = project_camera_point(X.x(), X.y(), X.z(), camera.intrinsics);
      ASSERT_GT(w.x(), 2 * kBorderMargin) << i;
      ASSERT_LT(w.x(), o.width - 1 - 2 * kBorderMargin) << i;
    }
    // ... and the photographed wall goes on beyond them, on both sides.
    const VertexFlags photographed =
        depth_visible_vertices(projected, camera, depth, kSeenTolerance, kBorderMargin);
    // The part leaves a quarter of the width on either side. Counting from a tenth beyond its
    // border keeps a strip of about 0.15 of the width, so roughly 15 % of the vertices, of which
    // at least 10 % must show in every view.
    long left = 0, right = 0;
    for (Eigen::Index k = 0; k < content.V.rows(); ++k) {
      if (!photographed[static_cast<std::size_t>(k)]) continue;
      left += content.V(k, 0) < x_lo - 0.1 * width;
      right += content.V(k, 0) > x_hi + 0.1 * width;
    }
    EXPECT_GT(left, 0.1 * content.V.rows()) << i;
    EXPECT_GT(right, 0.1 * content.V.rows()) << i;
  }
}

// So narrow a part keeps nothing of the mesh. The output goes to a subdirectory that does not
// exist yet, which lets the last check show that the error comes before anything is written.
TEST(ScenePartial, AnEmptyPartIsAnError) {
  ScratchDir dir;
  SceneOptions o = small_options(dir.file("scene"));
  o.vertices = 40;
  o.partial = 1e-9;
  std::string error;
  EXPECT_FALSE(generate_scene(o, error));
  EXPECT_NE(error.find("--partial"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir.file("scene")));
}

// ---- spurious bulge ----

TEST(SceneSpurious, TheBulgeIsInTheMeshButNotInThePhotographs) {
  // The bulge displaces vertices of the mesh while the photographs are taken of the undisplaced
  // object. The test checks the geometry, then the truth files, then the pixels, and at the end
  // how the evaluation treats such vertices.
  ScratchDir dir;
  SceneOptions o = small_options(dir.path());
  o.spurious = 0.15;
  o.textured_background = true;
  o.noise = 0.0;
  o.views = 6;
  Poses poses;
  const SceneContent content = content_of(o, poses);
  ASSERT_TRUE(content.has_bulge);
  const Eigen::MatrixXd& M = content.mesh_V();
  // Vertices are moved, not added, so index k means the same vertex in both matrices and in
  // `real`.
  ASSERT_EQ(M.rows(), content.V.rows());
  long bulge = 0;
  double lift = 0.0;
  for (Eigen::Index k = 0; k < M.rows(); ++k) {
    const double moved = (M.row(k) - content.V.row(k)).norm();
    // A vertex stops being real once it has moved more than half of kSeenTolerance. Both branches
    // check the same limit, so a vertex with a slight displacement at the bulge's foot still
    // counts as real.
    if (!content.real[static_cast<std::size_t>(k)]) {
      ++bulge;
      EXPECT_GT(moved, 0.5 * kSeenTolerance) << k;
      // Pushed out: farther from the centre than where the photographed surface is.
      EXPECT_GT(M.row(k).norm(), content.V.row(k).norm()) << k;
      lift = std::max(lift, moved);
    } else {
      EXPECT_LE(moved, 0.5 * kSeenTolerance) << k;
    }
  }
  EXPECT_GT(bulge, 20);
  // Only the peak reaches the full height of 0.15 object sizes. It need not fall on a vertex,
  // which the tolerance allows for.
  EXPECT_NEAR(lift, 0.15 * kSceneObjectSize, 0.02 * kSceneObjectSize);

  std::string error;
  ASSERT_TRUE(generate_scene(o, error)) << error;
  VertexFlags seen;
  ASSERT_TRUE(read_vertex_flags(dir.file("truth/seen_vertices.txt"), seen, error)) << error;
  // Even a bulge vertex that projects into a photograph must be marked as unseen, because no
  // photograph shows its surface.
  for (std::size_t k = 0; k < seen.size(); ++k)
    if (!content.real[k]) {
      EXPECT_FALSE(seen[k]) << k;
    }

  // Where the mesh shows the bulge from the true pose, the photograph shows something else,
  // behind it; where it shows real surface, the photograph shows that.
  long bulge_shown = 0, real_shown = 0;
  double bulge_difference = 0.0, real_difference = 0.0;
  // Two renderings are made from each true pose: the photographed object with its backdrop, used
  // for its depth, and the mesh with the bulge, used for the visible vertices and their drawn
  // colours.
  for (std::size_t i = 0; i < poses.size(); ++i) {
    const PinholeCamera camera = camera_of(o, poses[i]);
    std::vector<RasterVertex> object, mesh;
    cv::Mat photo_bgr, photo_depth, mesh_bgr, mesh_depth;
    render_photo(content, camera, o.shading, object, photo_bgr, photo_depth);
    project_mesh(M, camera, mesh);
    rasterize_mesh(mesh, content.mesh_F(), content.mesh_C(), camera, o.shading,
                   kSceneBackground, mesh_bgr, mesh_depth);
    // Visibility is tested against the mesh's own depth, so a vertex hidden behind the bulge is
    // left out.
    const VertexFlags in_mesh =
        depth_visible_vertices(mesh, camera, mesh_depth, kSeenTolerance, kBorderMargin);
    const cv::Mat image = photo(dir, static_cast<int>(i));
    for (std::size_t k = 0; k < in_mesh.size(); ++k) {
      if (!in_mesh[k]) continue;
      // Photographs are compared at whole pixels. The border margin passed above is what keeps the
      // rounded position inside the image, as at() makes no range check in release builds.
      const int x = static_cast<int>(std::lround(mesh[k].u)),
                y = static_cast<int>(std::lround(mesh[k].v));
      const cv::Vec3b shown = image.at<cv::Vec3b>(y, x);
      const cv::Vec3f drawn = mesh_bgr.at<cv::Vec3f>(y, x);
      double difference = 0.0;
      // The file holds levels from 0 to 255 and the rendering fractions of 1, so the latter is
      // scaled before the mean over the three channels is taken.
      for (int c = 0; c < 3; ++c) difference += std::abs(shown[c] - 255.0 * drawn[c]) / 3.0;
      if (content.real[k]) {
        // Only where the photograph shows this very point (not a silhouette's neighbour).
        if (std::abs(photo_depth.at<float>(y, x) - mesh[k].z) > 0.2 * kSeenTolerance) continue;
        ++real_shown;
        real_difference += difference;
      } else {
        ++bulge_shown;
        bulge_difference += difference;
        // Depth grows away from the camera, so the photographed surface must lie behind the bulge
        // that the mesh puts in front of it.
        EXPECT_GT(photo_depth.at<float>(y, x), mesh[k].z);
      }
    }
  }
  // Enough samples are required before the division below, since a bulge that no camera shows
  // would leave nothing to average.
  ASSERT_GT(bulge_shown, 20);
  EXPECT_GT(bulge_difference / bulge_shown, 30.0);
  EXPECT_LT(real_difference / real_shown, 3.0);

  // Evaluation scores the colours of the real vertices only.
  std::filesystem::create_directories(dir.file("out"));
  // The truth is passed off as a run's result, so any error found would come from the evaluation
  // itself.
  std::filesystem::copy_file(dir.file("truth/true_poses.txt"), dir.file("out/refined_poses.txt"));
  std::filesystem::copy_file(dir.file("truth/true_colors.ply"), dir.file("out/colored_mesh.ply"));
  Evaluation e;
  ASSERT_TRUE(evaluate_scene(dir.path(), "", e, error)) << error;
  // The count equals the seen vertices, and those hold no bulge vertex, as checked above.
  EXPECT_EQ(e.color.counted, count_true(seen));
  EXPECT_EQ(e.color.rmse, 0.0);
  EXPECT_LT(e.refined.rot_max, 1e-9);
}

// Without a bulge the mesh is a part of the wall and could exceed neither its top nor its front.
// Any vertex beyond these limits therefore shows the bulge's direction.
TEST(SceneSpurious, AFacadeBulgesUpAndForwardOutOfItsTopEdge) {
  SceneOptions o = small_options("");
  o.shape = SceneShape::facade;
  o.vertices = 4000;
  o.partial = 0.6;
  o.spurious = 0.1;
  Poses poses;
  const SceneContent content = content_of(o, poses);
  const Eigen::MatrixXd& M = content.mesh_V();
  const double top = content.V.col(1).maxCoeff();
  long above = 0;
  // The margin of 2 % of the object size keeps vertices that were barely lifted from counting.
  for (Eigen::Index k = 0; k < M.rows(); ++k) above += M(k, 1) > top + 0.02 * kSceneObjectSize;
  EXPECT_GT(above, 5);  // into the sky
  EXPECT_GT(M.col(2).maxCoeff(), content.V.col(2).maxCoeff());  // in front of the wall
}

// ---- photographs ----

TEST(ScenePhotos, VignettingDarkensTowardsTheCorners) {
  // The same scene is photographed with and without vignetting, so the plain photograph supplies
  // the values to which the gain is applied.
  ScratchDir plain, dark;
  SceneOptions o = small_options(plain.path());
  o.noise = 0.0;
  std::string error;
  ASSERT_TRUE(generate_scene(o, error)) << error;
  o.out_dir = dark.path();
  o.vignetting = 0.4;
  ASSERT_TRUE(generate_scene(o, error)) << error;
  const cv::Mat a = photo(plain, 0), b = photo(dark, 0);
  // The centre lies between pixels, at half of 159 and of 119, and the gain falls with the squared
  // distance, scaled to reach its full loss at the corners.
  const double cx = 79.5, cy = 59.5, corner2 = cx * cx + cy * cy;
  // Two opposite corners, two edges and the middle. At (0, 60) the squared distance is 6320.5 of
  // 9860.5, about 0.64, so the gain is about 0.74; at the corners it is 0.6.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {159, 119}, {0, 60}, {80, 0}, {80, 60}}) {
    const double gain = 1.0 - 0.4 * ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / corner2;
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(b.at<cv::Vec3b>(y, x)[c], gain * a.at<cv::Vec3b>(y, x)[c], 0.51)
          << x << "," << y;
  }
  EXPECT_EQ(b.at<cv::Vec3b>(0, 0), cv::Vec3b(23, 23, 23));  // 38 * 0.6, rounded
}

TEST(ScenePhotos, NativeJpegPhotographsAreJpegDataThatTheRunReads) {
  ScratchDir png, jpeg;
  SceneOptions o = small_options(png.path());
  std::string error;
  ASSERT_TRUE(generate_scene(o, error)) << error;
  o.out_dir = jpeg.path();
  o.jpeg = true;
  o.jpeg_quality = 90;
  ASSERT_TRUE(generate_scene(o, error)) << error;
  for (int i = 0; i < o.views; ++i) {
    // The name still ends in .png although the content is JPEG, so the reader has to go by the
    // data and not by the extension.
    const std::string name = "data/color" + std::to_string(i) + ".png";
    const std::string bytes = test::read_file(jpeg.file(name));
    ASSERT_GT(bytes.size(), 2u);
    // JPEG data starts with the bytes FF D8. The cast is needed because char may be signed, which
    // would make FF compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
    const cv::Mat read = read_photo_bgr(jpeg.file(name), error);
    ASSERT_FALSE(read.empty()) << error;
    const cv::Mat original = photo(png, i);
    cv::Mat difference;
    cv::absdiff(read, original, difference);
    // The mean covers the first channel only. Its lower bound shows that lossy compression took
    // place, and the upper one that the photograph is still the same picture.
    const double mean = cv::mean(difference)[0];
    EXPECT_GT(mean, 0.1);  // compressed ...
    EXPECT_LT(mean, 4.0);  // ... at a good quality
  }
  // Only the photographs change.
  EXPECT_EQ(test::read_file(png.file("truth/seen_vertices.txt")),
            test::read_file(jpeg.file("truth/seen_vertices.txt")));
}

// ---- defaults and options ----

// FNV-1a over bytes.
void digest_bytes(std::uint64_t& h, const void* data, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // The unsigned product wraps modulo 2^64, which the hash relies on. Each byte is mixed in before
  // the multiplication, so the order of the bytes affects the result.
  for (std::size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 0x100000001B3ull;
}

// A digest of a native scene's files, the photographs by their decoded pixels (so that the
// PNG encoder's version does not matter).
std::uint64_t scene_digest(const ScratchDir& dir, int views) {
  // One running hash goes through all files, so both the order of this list and that of the
  // photographs are part of the digest.
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const char* name : {"data/out.obj", "data/pose.txt", "data/init_velunor.txt",
                           "truth/true_poses.txt", "truth/true_colors.ply",
                           "truth/seen_vertices.txt", "truth/exposure_gains.txt"}) {
    const std::string text = test::read_file(dir.file(name));
    digest_bytes(h, text.data(), text.size());
  }
  for (int i = 0; i < views; ++i) {
    const cv::Mat image = photo(dir, i);
    // The pixels are hashed as a single block, which is right only if there is no padding between
    // rows.
    EXPECT_TRUE(image.isContinuous());
    digest_bytes(h, image.data, image.total() * image.elemSize());
  }
  return h;
}

// The default options make the very scenes they made before the backdrop, the façade, parts,
// bulges, vignetting and native JPEG existed; the digests were taken from that generator.
// When the default scenes change on purpose, take the new digests from this test's failure.
TEST(SceneDefaults, MakeTheScenesOfBefore) {
  struct Case {
    const char* name;
    SceneOptions options;
    std::uint64_t digest;
  };
  // What is not set here comes from the defaults, so changing a default that shapes the scene
  // changes the digests.
  SceneOptions exposed;
  exposed.vertices = 300;
  exposed.views = 2;
  exposed.width = 160;
  exposed.height = 120;
  exposed.exposure = 0.2;
  exposed.seed = 4;
  // Differs from the exposed scene in the exposure and the seed alone, so that one of the two
  // digests covers a scene without exposure differences.
  SceneOptions tiny = exposed;
  tiny.exposure = 0.0;
  tiny.seed = 1;
  for (const Case& c : {Case{"tiny", tiny, 0x95ecd4a91cc6932bull},
                       Case{"exposed", exposed, 0x343fff9740cb84baull}}) {
    ScratchDir dir;
    SceneOptions o = c.options;
    o.out_dir = dir.path();
    std::string error;
    ASSERT_TRUE(generate_scene(o, error)) << error;
    // On a mismatch the new digest is printed in hexadecimal, ready to be put in the table above.
    EXPECT_EQ(scene_digest(dir, o.views), c.digest)
        << c.name << ": 0x" << std::hex << scene_digest(dir, o.views);
  }
}

// An empty string means that the options are accepted. Each bad case starts again from the good
// options, so its message can only stem from the one fault, and it must contain the word paired
// with it.
TEST(SceneDefaults, BadOptionsAreRefused) {
  SceneOptions good = small_options("x");
  EXPECT_EQ(scene_options_problem(good), "");
  std::vector<std::pair<std::string, SceneOptions>> bad;
  SceneOptions o = good;
  // Both settings are fine alone; together they conflict, since the object cannot be a built-in
  // shape and a mesh from a file.
  o.shape = SceneShape::facade;
  o.mesh_path = "a.obj";
  bad.push_back({"--mesh", o});
  // NaN makes every ordered comparison false, so a check written as "below 0 or above 1" would let
  // it through.
  for (double partial : {0.0, -1.0, 1.5, std::nan("")}) {
    o = good;
    o.partial = partial;
    bad.push_back({"--partial", o});
  }
  for (double spurious : {-0.1, 2.0}) {
    o = good;
    o.spurious = spurious;
    bad.push_back({"--spurious", o});
  }
  // A strength of 1 is refused too: the gain at the corners would be 1 - 1 = 0, leaving them
  // black.
  for (double vignetting : {-0.1, 1.0}) {
    o = good;
    o.vignetting = vignetting;
    bad.push_back({"--vignetting", o});
  }
  o = good;
  o.jpeg_quality = 101;
  bad.push_back({"JPEG", o});
  for (const auto& [word, options] : bad)
    EXPECT_NE(scene_options_problem(options).find(word), std::string::npos) << word;
}

TEST(SceneDefaults, CommandLineOptionsOfTheNewScenes) {
  ScratchDir dir;
  const std::string tool = test::build_path("velunor_scene");
  // Puts the subcommand first and appends the small sizes, so that each call lists only the
  // options it is about. The tool runs in the scratch directory, which makes the relative output
  // names land there.
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "generate");
    for (const char* a : {"--vertices", "600", "--views", "2", "--width", "96", "--height", "64"})
      args.push_back(a);
    return test::run_program(tool, args, dir.path());
  };
  const test::ProgramResult made =
      with({"--out", "f", "--shape", "facade", "--background", "textured", "--partial", "0.5",
            "--spurious", "0.1", "--vignetting", "0.3", "--photo-format", "jpeg",
            "--jpeg-quality", "80"});
  ASSERT_EQ(made.status, 0) << made.err;
  // Half of a wall with about 600 vertices must have clearly fewer than 400, which shows that
  // --partial reached the generator.
  EXPECT_LT(obj_vertices(dir.file("f/data/out.obj")).rows(), 400);
  EXPECT_EQ(static_cast<unsigned char>(test::read_file(dir.file("f/data/color0.png"))[0]), 0xFF);
  // The same kind of scene in the other output format; success is judged by the exit status alone.
  const test::ProgramResult colmap =
      with({"--out", "c", "--format", "colmap", "--shape", "facade", "--background", "textured",
            "--partial", "0.5", "--vignetting", "0.3"});
  ASSERT_EQ(colmap.status, 0) << colmap.err;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--out", "x", "--shape", "cube"},
           {"--out", "x", "--background", "sky"},
           {"--out", "x", "--partial", "0"},
           {"--out", "x", "--spurious", "-1"},
           {"--out", "x", "--vignetting", "1"},
           {"--out", "x", "--jpeg-quality", "80"},
           {"--out", "x", "--shape", "facade", "--mesh", "m.obj"}}) {
    const test::ProgramResult r = with(args);
    // args[2] is the option after the output directory and names the case in a failure. The JPEG
    // quality of 80 is valid by itself, but is refused here because no JPEG format was asked for.
    EXPECT_NE(r.status, 0) << args[2];
    EXPECT_FALSE(std::filesystem::exists(dir.file("x"))) << args[2];
  }
}

}  // namespace
}  // namespace velunor
