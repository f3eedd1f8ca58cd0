// Tests of the texture evaluation: the sample pattern, textures made from the truth and flat
// ones, and the messages for broken textured meshes.
#include "tools/texture_evaluate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "io/mesh_reader.h"
#include "tools/procedural_mesh.h"
#include "tools/scene_generator.h"
#include "tools/scene_io.h"

namespace velunor {
namespace {

using test::ScratchDir;

constexpr int kDetail = 2;  // 1-to-4 splits of the scene below

// What the photographs of a subdivided scene show at barycentric b of coarse face (a, b, c):
// the pattern's colours at the regular grid of 2^kDetail divisions, mixed linearly over the grid
// triangle holding b. Worked out apart from the evaluator's nearest-point search. 0..255.
Eigen::Vector3d grid_truth(const Eigen::Vector3d& a, const Eigen::Vector3d& b_,
                           const Eigen::Vector3d& c, const Eigen::Vector3d& b) {
  const int N = 1 << kDetail;
  const double x = b(1) * N, y = b(2) * N;
  int i = std::min(static_cast<int>(std::floor(x)), N - 1);
  int j = std::min(static_cast<int>(std::floor(y)), N - 1 - i);
  i = std::max(i, 0);
  j = std::max(j, 0);
  const double fx = x - i, fy = y - j;
  auto at = [&](int gi, int gj) {
    Eigen::MatrixXd p(1, 3);
    p.row(0) = (a + (b_ - a) * gi / N + (c - a) * gj / N).transpose();
    return Eigen::Vector3d(255.0 * pattern_colors(p).row(0).transpose());
  };
  if (fx + fy <= 1.0 || i + j + 1 >= N)
    return (1 - fx - fy) * at(i, j) + fx * at(i + 1, j) + fy * at(i, j + 1);
  return (fx + fy - 1) * at(i + 1, j + 1) + (1 - fy) * at(i + 1, j) + (1 - fx) * at(i, j + 1);
}

// Writes run/textured_mesh.{obj,mtl} and one page: face f gets a right-triangle chart in cell
// f of a grid; every texel of the cell holds `color(f, barycentric)` (clamped onto the chart,
// so that bilinear sampling at its edges reads the chart's own colours). flat: every face maps
// onto one texel of colour `flat_rgb` instead.
template <typename ColorOf>
void write_textured(const std::string& run, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                    int side, ColorOf color, bool flat, const Eigen::Vector3d& flat_rgb) {
  const int cells = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(F.rows()))));
  const int cell = side / cells;
  cv::Mat page(side, side, CV_8UC3, cv::Scalar(255, 0, 255));
  std::ostringstream obj;
  obj << "mtllib textured_mesh.mtl\n";
  for (Eigen::Index i = 0; i < V.rows(); ++i)
    obj << "v " << V(i, 0) << " " << V(i, 1) << " " << V(i, 2) << "\n";
  auto vt = [&](double col, double row) {  // pixel position (centres at integers) to u, v
    obj << "vt " << (col + 0.5) / side << " " << 1.0 - (row + 0.5) / side << "\n";
  };
  if (flat) {
    page.setTo(cv::Scalar(flat_rgb(2), flat_rgb(1), flat_rgb(0)));
    vt(3, 3);
  }
  for (Eigen::Index f = 0; f < F.rows() && !flat; ++f) {
    // Corners: top-left, top-right and bottom-left of the cell, 2 texels in.
    const double x0 = (f % cells) * cell + 2, y0 = (f / cells) * cell + 2, s = cell - 5;
    vt(x0, y0);
    vt(x0 + s, y0);
    vt(x0, y0 + s);
    for (int r = 0; r < cell; ++r)
      for (int c = 0; c < cell; ++c) {
        double b1 = (c + (f % cells) * cell - x0) / s, b2 = (r + (f / cells) * cell - y0) / s;
        b1 = std::clamp(b1, 0.0, 1.0);
        b2 = std::clamp(b2, 0.0, 1.0 - b1);
        const Eigen::Vector3d rgb = color(f, Eigen::Vector3d(1 - b1 - b2, b1, b2));
        page.at<cv::Vec3b>(static_cast<int>((f / cells) * cell + r),
                           static_cast<int>((f % cells) * cell + c)) =
            cv::Vec3b(cv::saturate_cast<uchar>(rgb(2)), cv::saturate_cast<uchar>(rgb(1)),
                      cv::saturate_cast<uchar>(rgb(0)));
      }
  }
  obj << "usemtl atlas_0\n";
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    obj << "f";
    for (int k = 0; k < 3; ++k) obj << " " << F(f, k) + 1 << "/" << (flat ? 1 : 3 * f + k + 1);
    obj << "\n";
  }
  std::ofstream(run + "/textured_mesh.obj") << obj.str();
  std::ofstream(run + "/textured_mesh.mtl")
      << "newmtl atlas_0\nKa 1 1 1\nKd 1 1 1\nKs 0 0 0\nillum 1\nmap_Kd textured_mesh_0.png\n";
  cv::imwrite(run + "/textured_mesh_0.png", page);
}

// A small subdivided scene with a run folder whose vertex colours are the true ones.
class TextureScene : public ::testing::Test {
 protected:
  void SetUp() override {
    SceneOptions o;
    o.out_dir = dir_.path();
    o.vertices = 300;
    o.views = 4;
    o.width = 160;
    o.height = 120;
    o.texture_detail = kDetail;
    std::string error;
    ASSERT_TRUE(generate_scene(o, error)) << error;
    ASSERT_TRUE(read_triangle_mesh(dir_.file("data/out.obj"), V_, F_, error)) << error;
    Eigen::MatrixXd V_true;
    ASSERT_TRUE(read_rgb_ply(dir_.file("truth/true_colors.ply"), V_true, C_true_, error)) << error;
    std::filesystem::create_directories(run());
    std::filesystem::copy_file(dir_.file("truth/true_colors.ply"), run() + "/colored_mesh.ply");
  }
  std::string run() const { return dir_.file("out"); }
  TextureEvaluation evaluate() {
    TextureEvaluation e;
    std::string error;
    EXPECT_TRUE(evaluate_texture(dir_.path(), run(), e, error)) << error;
    return e;
  }
  void write_truth_texture(int side) {
    write_textured(run(), V_, F_, side,
                   [this](Eigen::Index f, const Eigen::Vector3d& b) {
                     return grid_truth(V_.row(F_(f, 0)), V_.row(F_(f, 1)), V_.row(F_(f, 2)), b);
                   },
                   false, {});
  }

  ScratchDir dir_;
  Eigen::MatrixXd V_, C_true_;
  Eigen::MatrixXi F_;
};

TEST(FaceSamplePattern, InsideTheFaceEvenlyThenTheCorners) {
  const std::vector<Eigen::Vector3d> pattern = face_sample_pattern();
  ASSERT_EQ(pattern.size(), 19u);
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    EXPECT_NEAR(pattern[k].sum(), 1.0, 1e-12);
    if (k < 16) {
      EXPECT_GT(pattern[k].minCoeff(), 0.0) << k;
      mean += pattern[k] / 16.0;
    }
  }
  // Centroids of equal triangles: their mean is the face's centroid.
  EXPECT_LT((mean - Eigen::Vector3d::Constant(1.0 / 3.0)).norm(), 1e-12);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(pattern[16 + k], Eigen::Vector3d::Unit(k));
}

TEST_F(TextureScene, TrueVertexColoursMissTheDetailInsideTheFaces) {
  const TextureEvaluation e = evaluate();
  EXPECT_FALSE(e.has_texture);
  EXPECT_EQ(e.faces, F_.rows());
  EXPECT_GT(e.faces_counted, F_.rows() / 4);
  EXPECT_EQ(e.samples, 19 * e.faces_counted);
  // Exact at the corners, but the pattern between them is lost.
  EXPECT_GT(e.vertex_rmse, 10.0);
  EXPECT_LT(e.gap_max, 1e-9);
}

TEST_F(TextureScene, ATextureOfTheTruthScoresNearZeroAndAFlatOneWorseThanVertexColours) {
  write_truth_texture(1024);
  const TextureEvaluation truth = evaluate();
  ASSERT_TRUE(truth.has_texture);
  EXPECT_EQ(truth.faces_textured, F_.rows());
  EXPECT_LT(truth.texture_rmse, 2.0);
  EXPECT_LT(truth.texture_rmse, 0.1 * truth.vertex_rmse);

  write_textured(
      run(), V_, F_, 64,
      [](Eigen::Index, const Eigen::Vector3d&) { return Eigen::Vector3d::Zero(); }, true,
      C_true_.colwise().mean().transpose());
  const TextureEvaluation flat = evaluate();
  ASSERT_TRUE(flat.has_texture);
  EXPECT_GT(flat.texture_rmse, flat.vertex_rmse);
  EXPECT_NEAR(flat.vertex_rmse, truth.vertex_rmse, 1e-9);
}

// The per-face errors say where the error lies: they add up to the totals, and a texture that
// is wrong on one face alone shows there and nowhere else.
TEST_F(TextureScene, PerFaceErrorsAddUpToTheTotalsAndPointAtTheWrongFace) {
  write_truth_texture(512);
  const TextureEvaluation right = evaluate();
  // A counted face in the middle of the list.
  Eigen::Index wrong = F_.rows() / 2;
  while (wrong < F_.rows() && right.face_texture_rmse[wrong] < 0) ++wrong;
  ASSERT_LT(wrong, F_.rows());
  write_textured(
      run(), V_, F_, 512,
      [this, wrong](Eigen::Index f, const Eigen::Vector3d& b) -> Eigen::Vector3d {
        if (f == wrong) return Eigen::Vector3d::Zero();
        return grid_truth(V_.row(F_(f, 0)), V_.row(F_(f, 1)), V_.row(F_(f, 2)), b);
      },
      false, {});
  const TextureEvaluation e = evaluate();
  ASSERT_TRUE(e.has_texture);
  ASSERT_EQ(e.face_texture_rmse.size(), static_cast<std::size_t>(F_.rows()));
  ASSERT_EQ(e.face_vertex_rmse.size(), static_cast<std::size_t>(F_.rows()));
  double texture_sum = 0, vertex_sum = 0;
  long counted = 0;
  for (Eigen::Index f = 0; f < F_.rows(); ++f) {
    const double t = e.face_texture_rmse[f], v = e.face_vertex_rmse[f];
    EXPECT_EQ(t < 0, v < 0) << "face " << f;
    if (v < 0) continue;
    ++counted;
    texture_sum += t * t;
    vertex_sum += v * v;
  }
  ASSERT_EQ(counted, e.faces_counted);
  // Every counted face has the same number of points, so the totals are the faces' RMS.
  EXPECT_NEAR(std::sqrt(texture_sum / counted), e.texture_rmse, 1e-9);
  EXPECT_NEAR(std::sqrt(vertex_sum / counted), e.vertex_rmse, 1e-9);
  for (Eigen::Index f = 0; f < F_.rows(); ++f) {
    if (f != wrong && e.face_texture_rmse[f] >= 0) {
      EXPECT_LT(e.face_texture_rmse[f], 0.2 * e.face_texture_rmse[wrong]) << "face " << f;
    }
  }
}

TEST_F(TextureScene, TheCommandPrintsBothErrorsAndTheirRatio) {
  write_truth_texture(512);
  const test::ProgramResult r =
      test::run_program(test::build_path("velunor_scene"),
                        {"evaluate-texture", "--scene", ".", "--one-line"}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, double> values;
  std::istringstream words(r.out);
  for (std::string word; words >> word;) {
    const std::size_t eq = word.find('=');
    if (eq != std::string::npos) values[word.substr(0, eq)] = std::stod(word.substr(eq + 1));
  }
  for (const char* key : {"texture_rmse", "vertex_rmse", "ratio", "textured_share"})
    ASSERT_TRUE(values.count(key)) << key << " in " << r.out;
  EXPECT_NEAR(values["ratio"], values["texture_rmse"] / values["vertex_rmse"], 1e-4);
  EXPECT_EQ(values["textured_share"], 1.0);
  const test::ProgramResult table =
      test::run_program(test::build_path("velunor_scene"),
                        {"evaluate-texture", "--scene", ".", "--run", "out"}, dir_.path());
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("texture / vertex colours"), std::string::npos) << table.out;
  // --per-face: a line per face of the mesh.
  const test::ProgramResult faces = test::run_program(
      test::build_path("velunor_scene"),
      {"evaluate-texture", "--scene", ".", "--one-line", "--per-face", "faces.txt"}, dir_.path());
  ASSERT_EQ(faces.status, 0) << faces.err;
  std::ifstream file(dir_.file("faces.txt"));
  long lines = 0;
  for (std::string line; std::getline(file, line);) ++lines;
  EXPECT_EQ(lines, F_.rows());
}

TEST_F(TextureScene, ABrokenTexturedMeshIsNamedWithItsProblem) {
  write_truth_texture(256);
  const std::string obj = test::read_file(run() + "/textured_mesh.obj");
  const std::string mtl = test::read_file(run() + "/textured_mesh.mtl");
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    const char* what;
    std::string obj, mtl;
    std::string file, problem;  // what the message must hold
  };
  const std::string first_face =
      obj.substr(obj.find("\nf ") + 1, obj.find('\n', obj.find("\nf ") + 1) - obj.find("\nf ") - 1);
  const std::vector<Case> cases = {
      {"two corners", replaced(obj, first_face, "f 1/1 2/2"), mtl, "textured_mesh.obj: line",
       "2 corners"},
      {"texture index", replaced(obj, first_face, "f 1/1 2/2 3/999999"), mtl,
       "textured_mesh.obj: line", "texture coordinate 999999"},
      {"vertex index", replaced(obj, first_face, "f 1/1 2/2 0/3"), mtl, "textured_mesh.obj: line",
       "vertex 0"},
      {"bad number", replaced(obj, "\nv ", "\nv x "), mtl, "textured_mesh.obj: line",
       "three finite numbers"},
      {"missing mtl", replaced(obj, "mtllib textured_mesh.mtl", "mtllib gone.mtl"), mtl, "gone.mtl",
       "cannot be opened"},
      {"unknown material", replaced(obj, "usemtl atlas_0", "usemtl atlas_7"), mtl,
       "textured_mesh.obj: line", "atlas_7"},
      {"missing page", obj, replaced(mtl, "textured_mesh_0.png", "nowhere.png"), "nowhere.png",
       "cannot be read"},
      {"not a page", obj, replaced(mtl, "textured_mesh_0.png", "textured_mesh.mtl"),
       "textured_mesh.mtl", "cannot be read as an image"},
      {"face dropped", replaced(obj, first_face + "\n", ""), mtl, "textured_mesh.obj", "faces"},
      {"faces reordered", replaced(obj, first_face, "f 2/1 3/2 1/3"), mtl, "textured_mesh.obj",
       "face 1"},
  };
  for (const Case& c : cases) {
    std::ofstream(run() + "/textured_mesh.obj") << c.obj;
    std::ofstream(run() + "/textured_mesh.mtl") << c.mtl;
    TextureEvaluation e;
    std::string error;
    EXPECT_FALSE(evaluate_texture(dir_.path(), run(), e, error)) << c.what;
    EXPECT_NE(error.find(c.file), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << c.what << ": " << error;
  }
  // The command says it once and fails.
  const test::ProgramResult r = test::run_program(
      test::build_path("velunor_scene"), {"evaluate-texture", "--scene", "."}, dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("textured_mesh.obj"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace velunor
