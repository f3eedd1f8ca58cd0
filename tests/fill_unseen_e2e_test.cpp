// What a run says of the vertices no view saw: the seen flags of colored_mesh.ply, and the
// colours --fill-unseen gives them, judged against the generated scene's true colours.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>

#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "helpers/tiny_scene.h"
#include "io/ply_header.h"
#include "tools/scene_io.h"
#include "tools/textured_obj.h"

namespace velunor::test {
namespace {

struct PlyResult {
  Eigen::MatrixXd V, C;  // C: 0..255, red, green, blue
  VertexFlags seen;
};

// Reads a run's colored_mesh.ply: colours with the scene tool's reader, seen flags from the
// bytes after blue, laid out as the header says.
void read_result(const std::string& path, PlyResult& r) {
  std::string error;
  ASSERT_TRUE(read_rgb_ply(path, r.V, r.C, error)) << error;
  const std::string bytes = read_file(path);
  PlyHeader header;
  ASSERT_TRUE(read_ply_header(bytes, bytes.size(), header, error)) << error;
  const std::vector<PlyProperty>& props = header.elements.at(0).properties;
  std::string names;
  for (const PlyProperty& p : props) names += p.name + " ";
  ASSERT_EQ(props.size(), 7u) << path << ": " << names;
  ASSERT_EQ(props[6].name, "seen");
  const std::size_t n = header.elements[0].count, stride = 3 * 8 + 4;
  ASSERT_GE(bytes.size(), header.body_offset + n * stride);
  for (std::size_t i = 0; i < n; ++i) {
    const char flag = bytes[header.body_offset + i * stride + 27];
    ASSERT_TRUE(flag == 0 || flag == 1) << i;
    r.seen.push_back(flag == 1);
  }
}

// RMS difference (0..255) of C and C_true over the vertices not flagged in `seen`.
double unseen_rmse(const Eigen::MatrixXd& C, const Eigen::MatrixXd& C_true, const VertexFlags& seen) {
  double sum = 0;
  long count = 0;
  for (Eigen::Index i = 0; i < C.rows(); ++i)
    if (!seen[i]) {
      sum += (C.row(i) - C_true.row(i)).squaredNorm();
      count += 3;
    }
  return count > 0 ? std::sqrt(sum / count) : 0.0;
}

TEST(FillUnseenRun, SeenFlagsMatchTheRunAndTheFillBeatsTheMeanColour) {
  ScratchDir dir;
  // A façade seen by two cameras of the arc: strips at its ends are seen by neither, next to
  // surface both see well. (The blob's underside is unseen too, but its seen border is its
  // silhouette, whose colours mix in the background: no fill from there beats the mean.)
  const ProgramResult gen = run_program(
      build_path("velunor_scene"),
      {"generate", "--out", dir.path(), "--shape", "facade", "--vertices", "6000", "--views",
       "2", "--seed", "5", "--iter-max", "1"},
      dir.path());
  ASSERT_EQ(gen.status, 0) << gen.err;
  Eigen::MatrixXd V_true, C_true;
  std::string error;
  ASSERT_TRUE(read_rgb_ply(dir.file("truth/true_colors.ply"), V_true, C_true, error)) << error;

  // A plain run: unseen vertices flagged 0 and black, as many as the report counts.
  const ProgramResult plain = run_program(build_path("velunor"), {"--headless"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  PlyResult black;
  read_result(dir.file("out/colored_mesh.ply"), black);
  if (HasFatalFailure()) return;
  const nlohmann::json plain_report = nlohmann::json::parse(read_file(dir.file("out/report.json")));
  const long unseen = std::count(black.seen.begin(), black.seen.end(), false);
  EXPECT_GT(unseen, 50);
  EXPECT_EQ(unseen, plain_report["counts"]["unseen_vertices"].get<long>());
  EXPECT_EQ(plain_report["counts"]["filled_vertices"].get<long>(), 0);
  for (Eigen::Index i = 0; i < black.C.rows(); ++i)
    if (!black.seen[i]) {
      EXPECT_EQ(black.C.row(i), Eigen::RowVector3d::Zero()) << i;
    }

  const std::string black_preview = read_file(dir.file("out/preview.png"));
  const ProgramResult run =
      run_program(build_path("velunor"), {"--headless", "--fill-unseen"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, plain.out) << "the option changes nothing on standard output";
  EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(velunor: +unseen +filled +command line\n)")))
      << "listed among the settings: " << run.err;
  EXPECT_NE(run.err.find("coloured from their seen neighbours"), std::string::npos) << run.err;
  PlyResult filled;
  read_result(dir.file("out/colored_mesh.ply"), filled);
  if (HasFatalFailure()) return;
  const nlohmann::json report = nlohmann::json::parse(read_file(dir.file("out/report.json")));
  EXPECT_EQ(report["counts"]["unseen_vertices"].get<long>(), unseen);
  EXPECT_EQ(report["counts"]["filled_vertices"].get<long>(), unseen);  // all joined to seen ones
  EXPECT_EQ(report["settings"]["unseen"]["value"], "filled");
  EXPECT_EQ(plain_report["settings"]["unseen"]["value"], "black");
  // The flags still say which colours were observed; seen colours are untouched.
  ASSERT_EQ(filled.seen, black.seen);
  Eigen::RowVector3d mean = Eigen::RowVector3d::Zero();
  for (Eigen::Index i = 0; i < filled.C.rows(); ++i) {
    if (filled.seen[i]) {
      EXPECT_EQ(filled.C.row(i), black.C.row(i)) << i;
      mean += filled.C.row(i) / static_cast<double>(filled.C.rows() - unseen);
    } else {
      EXPECT_NE(filled.C.row(i), Eigen::RowVector3d::Zero()) << "vertex " << i << " left black";
    }
  }
  // The preview shows the filled colours (the façade's unseen ends are in its view).
  EXPECT_NE(read_file(dir.file("out/preview.png")), black_preview);
  // With the texture too, the faces no view sees take the filled colours, not black.
  const ProgramResult textured = run_program(
      build_path("velunor"), {"--headless", "--fill-unseen", "--texture-size", "256"}, dir.path());
  ASSERT_EQ(textured.status, 0) << textured.err;
  TexturedMesh mesh;
  ASSERT_TRUE(read_textured_obj(dir.file("out/textured_mesh.obj"), mesh, error)) << error;
  int unseen_faces = 0;
  for (Eigen::Index f = 0; f < mesh.F.rows(); ++f) {
    if (filled.seen[mesh.F(f, 0)] || filled.seen[mesh.F(f, 1)] || filled.seen[mesh.F(f, 2)])
      continue;
    ++unseen_faces;
    Eigen::Vector3d rgb;
    ASSERT_TRUE(sample_texture(mesh, f, Eigen::Vector3d::Constant(1.0 / 3), rgb)) << f;
    EXPECT_GT(rgb.maxCoeff(), 0.02) << "face " << f << " left black";
  }
  EXPECT_GT(unseen_faces, 0);
  // Against the truth, the fill beats painting every unseen vertex the seen vertices' mean.
  const Eigen::MatrixXd painted = Eigen::MatrixXd(mean.replicate(filled.C.rows(), 1));
  const double fill_error = unseen_rmse(filled.C, C_true, filled.seen);
  const double mean_error = unseen_rmse(painted, C_true, filled.seen);
  EXPECT_LT(fill_error, mean_error);
  RecordProperty("fill_rmse", std::to_string(fill_error));
  RecordProperty("mean_rmse", std::to_string(mean_error));
  std::printf("unseen %ld: fill rmse %.2f, mean colour rmse %.2f, black rmse %.2f\n", unseen,
              fill_error, mean_error, unseen_rmse(black.C, C_true, black.seen));
}

// A loose triangle hidden behind the patch: no view sees it and nothing joins it to a seen
// vertex, so the fill leaves it black and says so; the patch's own unseen vertices are filled.
TEST(FillUnseenRun, PartWithoutSeenVertexStaysBlackAndIsSaid) {
  ScratchDir dir;
  TinySceneOptions o;
  o.iter_max = 1;
  write_tiny_scene(dir, o);
  const int n_patch = o.grid * o.grid;
  std::string obj = read_file(dir.file("data/out.obj"));
  obj += "v 1.45 1.45 0.7\nv 1.55 1.45 0.7\nv 1.5 1.55 0.7\n";
  obj += "f " + std::to_string(n_patch + 1) + " " + std::to_string(n_patch + 2) + " " +
         std::to_string(n_patch + 3) + "\n";
  dir.write("data/out.obj", obj);

  const ProgramResult r = run_program(build_path("velunor"), {"--headless", "--fill-unseen"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("velunor: warning: 3 vertices keep 0,0,0: they lie in parts of the mesh "
                       "that no view sees (parts: 1)"),
            std::string::npos)
      << r.err;
  PlyResult result;
  read_result(dir.file("out/colored_mesh.ply"), result);
  if (HasFatalFailure()) return;
  ASSERT_EQ(result.C.rows(), n_patch + 3);
  for (int i = n_patch; i < n_patch + 3; ++i) {
    EXPECT_FALSE(result.seen[i]) << i;
    EXPECT_EQ(result.C.row(i), Eigen::RowVector3d::Zero()) << i;
  }
  const nlohmann::json report = nlohmann::json::parse(read_file(dir.file("out/report.json")));
  EXPECT_EQ(report["counts"]["filled_vertices"].get<long>(),
            report["counts"]["unseen_vertices"].get<long>() - 3);
}

}  // namespace
}  // namespace velunor::test
