// Tests of scenes whose photographs show texture finer than their mesh: midpoint subdivision,
// simplification, and the generator's --texture-detail and --coarse-faces.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <utility>

#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "io/mesh_reader.h"
#include "tools/colored_surface.h"
#include "tools/decimate_mesh.h"
#include "tools/procedural_mesh.h"
#include "tools/scene_generator.h"
#include "tools/scene_io.h"
#include "tools/subdivide_mesh.h"

namespace velunor {
namespace {

using test::ScratchDir;

// Each triangle adds half the length of its edge cross product. The length carries no sign, so
// winding does not matter, a degenerate triangle adds nothing, and an empty F gives 0.
double total_area(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  double area = 0.0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    area += 0.5 * (b - a).cross(c - a).norm();
  }
  return area;
}

// Putting the smaller index first makes the two directions in which neighbouring triangles walk a
// shared edge one set entry. Faces (0, 1, 2) and (1, 3, 2) share edge 1-2 and so count 5 edges,
// not 6.
long edge_count(const Eigen::MatrixXi& F) {
  std::set<std::pair<int, int>> edges;
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) edges.insert(std::minmax(F(f, k), F(f, (k + 1) % 3)));
  return static_cast<long>(edges.size());
}

// ---- midpoint subdivision ----

TEST(SubdivideMidpoints, SameSurfaceFourTimesTheTrianglesPerLevel) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  make_blob_mesh(60, 2, 0.6, V, F);
  const long edges = edge_count(F);
  // Level 0 is included to check that no subdivision gives back the same faces in number and
  // winding, with per_face equal to 1.
  for (int levels : {0, 1, 2, 3}) {
    Eigen::MatrixXd Vf;
    Eigen::MatrixXi Ff;
    subdivide_midpoints(V, F, levels, Vf, Ff);
    long expected_faces = F.rows();
    for (int k = 0; k < levels; ++k) expected_faces *= 4;
    // This stops the test on a mismatch, because the loops below index Ff by a fixed number of
    // fine faces per coarse face.
    ASSERT_EQ(Ff.rows(), expected_faces) << levels;
    // The originals come first and unmoved; a closed surface keeps V - E + F.
    EXPECT_EQ(Vf.topRows(V.rows()), V) << levels;
    // One level adds a vertex per edge, turns E edges into 2E + 3F and F faces into 4F, so the sum
    // stays V - E + F. It would change if two faces sharing an edge each made their own midpoint.
    EXPECT_EQ(Vf.rows() - edge_count(Ff) + Ff.rows(), V.rows() - edges + F.rows()) << levels;
    EXPECT_NEAR(total_area(Vf, Ff), total_area(V, F), 1e-9) << levels;
    // Every fine triangle lies inside its coarse face and turns the same way.
    const int per_face = static_cast<int>(expected_faces / F.rows());
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
      const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
      const Eigen::Vector3d n = (b - a).cross(c - a).normalized();
      for (int s = 0; s < per_face; ++s) {
        // The fine faces of one coarse face must be stored together, in the order of the coarse
        // faces. At level 2, face 3 owns rows 48 to 63.
        const Eigen::Index g = f * per_face + s;
        const Eigen::Vector3d p = Vf.row(Ff(g, 0)), q = Vf.row(Ff(g, 1)), r = Vf.row(Ff(g, 2));
        // A value above zero rules out both a flipped triangle and one of no area.
        EXPECT_GT((q - p).cross(r - p).dot(n), 0.0) << "level " << levels << " face " << f;
        for (const Eigen::Vector3d& x : {p, q, r}) {
          // n has unit length, so this product is the distance of the corner from the plane of the
          // coarse face.
          EXPECT_NEAR((x - a).dot(n), 0.0, 1e-12);
          const Eigen::Vector3d bary = triangle_barycentric(x, a, b, c);
          EXPECT_LT((bary(0) * a + bary(1) * b + bary(2) * c - x).norm(), 1e-12);
        }
      }
    }
  }
}

// ---- simplification and the nearest colour ----

TEST(DecimateMesh, ReachesAboutTheFaceCountCloseToTheSurface) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  make_blob_mesh(4000, 5, 0.6, V, F);
  const Eigen::MatrixXd C = pattern_colors(V);
  const ColoredSurface fine(V, F, C);
  for (int target : {300, 1500}) {
    Eigen::MatrixXd Vc;
    Eigen::MatrixXi Fc;
    std::string error;
    ASSERT_TRUE(decimate_mesh(V, F, target, Vc, Fc, error)) << error;
    // The face count may miss the target by a tenth: 270 to 330 for 300.
    EXPECT_NEAR(static_cast<double>(Fc.rows()), target, 0.1 * target);
    EXPECT_GE(Fc.minCoeff(), 0);
    EXPECT_LT(Fc.maxCoeff(), Vc.rows());
    // Still a closed surface of about the same area, its vertices near the original one.
    EXPECT_EQ(Vc.rows() - edge_count(Fc) + Fc.rows(), 2);
    EXPECT_NEAR(total_area(Vc, Fc), total_area(V, F), 0.05 * total_area(V, F));
    // The gap is measured one way, from the coarse vertices to the fine surface, and only the
    // largest one counts. The colour that color_near returns is not used here.
    double worst = 0.0;
    for (Eigen::Index v = 0; v < Vc.rows(); ++v) {
      double gap = 0.0;
      fine.color_near(Vc.row(v).transpose(), &gap);
      worst = std::max(worst, gap);
    }
    EXPECT_LT(worst, 0.02) << target;
  }
}

TEST(ColoredSurface, ColourOfTheNearestPointMixedOverItsTriangle) {
  Eigen::MatrixXd V(4, 3), C(4, 3);
  V << 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0;
  C << 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255;
  Eigen::MatrixXi F(2, 3);
  F << 0, 1, 2, 1, 3, 2;
  const ColoredSurface surface(V, F, C);
  struct Case {
    Eigen::Vector3d point, color;
    double distance;
  };
  // The first point projects into face 0 with weights 0.5, 0.25, 0.25, so red and green are each
  // 0.25 * 255 = 63.75. The second falls in face 1, where vertex 3 has weight 0.5 and gives blue
  // 127.5. The last two lie beyond the square, so the nearest point is a corner, with that
  // corner's colour.
  for (const Case& c :
       {Case{{0.25, 0.25, 0.3}, {63.75, 63.75, 0}, 0.3},
        Case{{0.75, 0.75, -0.1}, {63.75, 63.75, 127.5}, 0.1}, Case{{-1, 0, 0}, {0, 0, 0}, 1.0},
        Case{{2, 2, 0}, {0, 0, 255}, std::sqrt(2.0)}}) {
    // No distance is negative, so the start value fails the check below if color_near leaves it
    // unset.
    double distance = -1;
    const Eigen::Vector3d color = surface.color_near(c.point, &distance);
    EXPECT_LT((color - c.color).norm(), 1e-9) << c.point.transpose();
    EXPECT_NEAR(distance, c.distance, 1e-12);
  }
}

// ---- the generator ----

SceneOptions tiny_scene(const std::string& dir) {
  // What is not set here keeps its default, so two scenes made from this differ only in their
  // folder and in what a test changes.
  SceneOptions o;
  o.out_dir = dir;
  o.vertices = 300;
  o.views = 2;
  o.width = 160;
  o.height = 120;
  return o;
}

TEST(FineScene, SubdividedPhotographsOverThePlainScenesMesh) {
  ScratchDir dir;
  SceneOptions plain = tiny_scene(dir.file("plain")), fine = tiny_scene(dir.file("fine"));
  // Two levels split each face into 4 * 4 = 16, the factor checked below.
  fine.texture_detail = 2;
  std::string error;
  ASSERT_TRUE(generate_scene(plain, error)) << error;
  ASSERT_TRUE(generate_scene(fine, error)) << error;
  // What the run gets and the truth it is measured by are the plain scene's.
  for (const char* name : {"data/out.obj", "data/pose.txt", "data/init_velunor.txt",
                           "truth/true_poses.txt", "truth/true_colors.ply"})
    EXPECT_EQ(test::read_file(dir.file(std::string("plain/") + name)),
              test::read_file(dir.file(std::string("fine/") + name)))
        << name;
  EXPECT_FALSE(std::filesystem::exists(dir.file("plain/truth/fine_mesh.ply")));
  // The truth keeps the fine surface: 16 triangles per face, coloured by the pattern.
  Eigen::MatrixXd V, Vf, Cf, Vread;
  Eigen::MatrixXi F, Ff;
  ASSERT_TRUE(read_triangle_mesh(dir.file("fine/data/out.obj"), V, F, error)) << error;
  // The fine mesh is read twice because one reader gives the faces and the other the colours.
  // Vread only takes the positions that are not needed.
  ASSERT_TRUE(read_triangle_mesh(dir.file("fine/truth/fine_mesh.ply"), Vread, Ff, error)) << error;
  ASSERT_TRUE(read_rgb_ply(dir.file("fine/truth/fine_mesh.ply"), Vf, Cf, error)) << error;
  EXPECT_EQ(Ff.rows(), 16 * F.rows());
  // The pattern is evaluated at the positions read back from the file, then scaled and rounded to
  // the whole levels that the file stores.
  EXPECT_LT(test::max_abs_diff(Cf, (255.0 * pattern_colors(Vf).array()).round().matrix()), 1e-9);
  // The detail shows: the photographs differ, by more than the noise.
  const cv::Mat a = cv::imread(dir.file("plain/data/color0.png")),
                b = cv::imread(dir.file("fine/data/color0.png"));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  double most = 0;
  // minMaxLoc needs a single channel to search, so reshape lays the three channels side by side,
  // and the largest difference in any of them counts.
  cv::minMaxLoc(diff.reshape(1), nullptr, &most);
  EXPECT_GT(most, 40.0);
}

TEST(FineScene, CoarseMeshOfASimplifiedObject) {
  ScratchDir dir;
  SceneOptions o = tiny_scene(dir.path());
  o.vertices = 3000;
  // A closed surface without handles has 2V - 4 faces, so 3000 vertices give 5996, about 15 times
  // 400. That leaves room above the factor of 10 checked below.
  o.coarse_faces = 400;
  std::string error;
  ASSERT_TRUE(generate_scene(o, error)) << error;
  Eigen::MatrixXd V, C, Vf, Cf, Vread;
  Eigen::MatrixXi F, Ff;
  ASSERT_TRUE(read_triangle_mesh(dir.file("data/out.obj"), V, F, error)) << error;
  // Row v of C is compared with row v of V below, so this file must list its vertices in the order
  // of out.obj.
  ASSERT_TRUE(read_rgb_ply(dir.file("truth/true_colors.ply"), Vread, C, error)) << error;
  ASSERT_TRUE(read_triangle_mesh(dir.file("truth/fine_mesh.ply"), Vread, Ff, error)) << error;
  ASSERT_TRUE(read_rgb_ply(dir.file("truth/fine_mesh.ply"), Vf, Cf, error)) << error;
  EXPECT_NEAR(static_cast<double>(F.rows()), 400.0, 40.0);
  EXPECT_GT(Ff.rows(), 10 * F.rows());
  // A coarse vertex's true colour is the fine surface's nearest one (both files round to
  // whole levels: half a level each).
  const ColoredSurface fine(Vf, Ff, Cf);
  for (Eigen::Index v = 0; v < V.rows(); ++v)
    EXPECT_LT((fine.color_near(V.row(v).transpose()) - C.row(v).transpose()).cwiseAbs().maxCoeff(),
              1.0)
        << v;
}

TEST(FineScene, OptionsThatCannotMakeIt) {
  SceneOptions good = tiny_scene("x");
  good.texture_detail = 2;
  EXPECT_EQ(scene_options_problem(good), "");
  std::vector<std::pair<std::string, SceneOptions>> bad;
  // Each case starts again from the accepted options and changes one field, so a refusal can only
  // come from that field or from its clash with texture_detail.
  SceneOptions o = good;
  o.coarse_faces = 100;
  bad.push_back({"give one", o});
  o = good;
  o.texture_detail = kMaxTextureDetail + 1;
  bad.push_back({"--texture-detail", o});
  o = good;
  o.partial = 0.5;
  bad.push_back({"--partial", o});
  o = good;
  o.spurious = 0.1;
  bad.push_back({"--spurious", o});
  o = good;
  o.shape = SceneShape::facade;
  bad.push_back({"facade", o});
  // Looking for the word in the message makes sure that the options are refused for the expected
  // reason and not for another one.
  for (const auto& [word, options] : bad)
    EXPECT_NE(scene_options_problem(options).find(word), std::string::npos) << word;

  ScratchDir dir;
  // Too many fine triangles is refused before anything is made or written.
  SceneOptions huge = tiny_scene(dir.file("huge"));
  huge.vertices = 40000;
  // The detail is at its limit, not past it. The refusal has to come from the number of faces,
  // which grows fourfold with each level.
  huge.texture_detail = kMaxTextureDetail;
  std::string error;
  EXPECT_FALSE(generate_scene(huge, error));
  EXPECT_NE(error.find("triangles"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir.file("huge")));

  const std::string tool = test::build_path("velunor_scene");
  // The first argument of each case is the option that the program's error output must name.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--texture-detail", "7"},
                                             {"--texture-detail", "-1"},
                                             {"--coarse-faces", "2"},
                                             {"--texture-detail", "2", "--format", "colmap"},
                                             {"--coarse-faces", "300", "--shape", "facade"}}) {
    // This beginning is common to all cases, so what differs between the runs is the arguments
    // appended to it.
    std::vector<std::string> all = {"generate", "--out", "x", "--vertices", "300"};
    all.insert(all.end(), args.begin(), args.end());
    const test::ProgramResult r = test::run_program(tool, all, dir.path());
    EXPECT_NE(r.status, 0) << args[0] << " " << args[1];
    EXPECT_NE(r.err.find(args[0]), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("x"))) << args[0];
  }
}

}  // namespace
}  // namespace velunor
