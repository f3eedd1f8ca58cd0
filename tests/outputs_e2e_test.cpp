// What a run leaves for pipelines and other tools: report.json and the COLMAP model.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "camera/frames.h"
#include "camera/rigid3.h"
#include "helpers/colmap_reader.h"
#include "helpers/run_checks.h"
#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "helpers/tiny_scene.h"
#include "io/colmap_model.h"
#include "io/pose_file.h"

namespace velunor::test {
namespace {

using nlohmann::json;

// Keeps the scratch folder alive with the results, since the tests read files under it after the
// run. It is filled through a reference because gtest's ASSERT macros need a function that returns
// void.
struct RunOutputs {
  ScratchDir dir;
  ProgramResult result;
  json report;
};

// A tiny scene of three views, two iterations, run headless.
void run_tiny(RunOutputs& r) {
  TinySceneOptions o;
  o.views = 3;
  write_tiny_scene(r.dir, o);
  r.result = run_program(build_path("velunor"), {"--headless"}, r.dir.path());
  // A failed ASSERT leaves only this function, so callers have to test HasFatalFailure() before
  // they use the report.
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  const std::string text = read_file(r.dir.file("out/report.json"));
  ASSERT_FALSE(text.empty());
  r.report = json::parse(text);  // throws, failing the test, when it is not JSON
}

TEST(Outputs, ReportHoldsEveryIterationAndViewWithTheSummarysFigures) {
  RunOutputs r;
  run_tiny(r);
  if (HasFatalFailure()) return;
  const json& report = r.report;
  EXPECT_EQ(report["program"], "velunor");
  EXPECT_FALSE(report["version"].get<std::string>().empty());
  // Each setting checked here carries its source: iter_max comes from the scene's configuration
  // file, headless from the argument given in run_tiny.
  EXPECT_EQ(report["settings"]["iter_max"]["value"], 2);
  EXPECT_EQ(report["settings"]["iter_max"]["source"], "configuration file");
  EXPECT_EQ(report["settings"]["headless"]["source"], "command line");
  EXPECT_EQ(report["counts"]["views"], 3);
  EXPECT_EQ(report["counts"]["vertices"], 24 * 24);
  EXPECT_EQ(report["counts"]["iterations"], 2);

  ASSERT_EQ(report["iterations"].size(), 2u);
  for (const json& it : report["iterations"]) {
    ASSERT_EQ(it["views"].size(), 3u);
    EXPECT_GE(it["seconds"]["poses"].get<double>(), 0.0);
    for (int v = 0; v < 3; ++v) {
      const json& view = it["views"][v];
      EXPECT_EQ(view["view"], v);
      EXPECT_GT(view["visible"].get<int>(), 0);
      EXPECT_LE(view["iterations"].get<int>(), 5);  // iter_max_T of the tiny scene
      // The residual is the mean error per visible vertex, so multiplying by the count gives back
      // the sum: 0.002 over 500 vertices is an error of 1.
      EXPECT_NEAR(view["residual_end"].get<double>() * view["visible"].get<int>(),
                  view["error_end"].get<double>(), 1e-9);
      for (const char* key : {"error_start", "rotation_change_deg", "centre_change", "stop",
                              "accepted_steps"})
        EXPECT_TRUE(view.contains(key)) << key;
    }
  }

  // The summary's table shows the last iteration's figures of the report.
  const json& last = report["iterations"][1]["views"];
  for (int v = 0; v < 3; ++v) {
    char row[160];
    // Rebuilds the table row with the widths and precisions of the summary and looks for it whole
    // in stderr. A change to a column's format in the program needs the same change here.
    std::snprintf(row, sizeof row, "velunor:   %4d  %7d  %14.6f  %12.6f  %9.4f  %11.6f  %5d  %s\n",
                  v, last[v]["visible"].get<int>(), last[v]["residual_start"].get<double>(),
                  last[v]["residual_end"].get<double>(),
                  last[v]["rotation_change_deg"].get<double>(),
                  last[v]["centre_change"].get<double>(), last[v]["accepted_steps"].get<int>(),
                  last[v]["stop"].get<std::string>().c_str());
    EXPECT_NE(r.result.err.find(row), std::string::npos) << row << r.result.err;
  }
  // Flagged views are those the summary warns about, and no others.
  for (const json& flag : report["flagged_views"])
    EXPECT_NE(r.result.err.find("warning: view " + std::to_string(flag["view"].get<int>()) + ": "),
              std::string::npos);
  // The loop above finds a warning for each flagged view; matching the number of warnings as well
  // rules out one for a view that is not flagged.
  const std::regex warning(R"(warning: view \d+: )");
  const auto warnings = std::distance(
      std::sregex_iterator(r.result.err.begin(), r.result.err.end(), warning), std::sregex_iterator());
  EXPECT_EQ(static_cast<size_t>(warnings), report["flagged_views"].size());

  // Every other file written is listed, and exists.
  std::set<std::string> listed;
  for (const json& f : report["files"]) listed.insert(f.get<std::string>());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(r.dir.file("out"))) {
    // report.json does not have to list itself, and directories are passed over.
    if (!entry.is_regular_file() || entry.path().filename() == "report.json") continue;
    // Paths in the report start with "./" and are relative to the scratch folder, as in
    // "./out/refined_poses.txt".
    const std::string relative =
        "./" + std::filesystem::relative(entry.path(), r.dir.path()).string();
    EXPECT_TRUE(listed.count(relative)) << relative;
  }
  // Nine different paths, as the set merges repeated ones. There is one overlay for each view, so
  // the sum depends on the three views of run_tiny.
  EXPECT_EQ(listed.size(), 2u + 3u + 3u + 1u);  // mesh, poses, colmap, overlays, preview
}

TEST(Outputs, ColmapModelRoundTripsToTheRefinedPoses) {
  RunOutputs r;
  run_tiny(r);
  if (HasFatalFailure()) return;
  Poses file_poses, refined;
  ASSERT_TRUE(read_pose_file(file_poses, r.dir.file("out/refined_poses.txt"), PoseFileLayout()));
  ASSERT_EQ(cam_from_mesh_from_file(file_poses, refined), -1);

  ColmapModel model;
  std::string error;
  ASSERT_TRUE(read_colmap_model(r.dir.file("out/colmap"), model, error)) << error;
  // The three images share a single camera.
  ASSERT_EQ(model.cameras.size(), 1u);
  EXPECT_EQ(model.cameras[0].width, 160);
  EXPECT_EQ(model.cameras[0].height, 120);
  ASSERT_EQ(model.images.size(), refined.size());
  for (size_t i = 0; i < refined.size(); ++i) {
    EXPECT_EQ(model.images[i].name, "color" + std::to_string(i) + ".png");
    // The model stores a rotation as a quaternion, which cannot hold the slight skew or scale of a
    // refined matrix. The expected matrix therefore has its 3x3 block replaced by the nearest
    // rotation, with the translation untouched.
    Eigen::Matrix4d expected = refined[i];
    expected.topLeftCorner<3, 3>() = nearest_rotation(refined[i].topLeftCorner<3, 3>());
    EXPECT_LT(max_abs_diff(model.images[i].world_to_camera(), expected), 1e-9) << i;
    // The refined rotation is close to orthonormal, so the projection moves it only a little.
    EXPECT_LT(max_abs_diff(model.images[i].world_to_camera(), refined[i]), 1e-2) << i;
  }
  // The points are the vertices some view sees, each with its colour from the mesh.
  const long long vertices = r.report["counts"]["vertices"];
  const long long unseen = r.report["counts"]["unseen_vertices"];
  EXPECT_GT(vertices - unseen, 0);
  EXPECT_EQ(model.points, vertices - unseen);
  const std::vector<cv::Vec3b> colors = read_vertex_colors(r.dir.file("out/colored_mesh.ply"));
  std::istringstream points(read_file(r.dir.file("out/colmap/points3D.txt")));
  std::string line;
  int checked = 0;
  while (std::getline(points, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    long id = 0;
    double x, y, z, error_value;
    int red, green, blue;
    ASSERT_TRUE(fields >> id >> x >> y >> z >> red >> green >> blue >> error_value) << line;
    // Point ids are vertex indices plus one: id 1 is colors[0] and id 576 is colors[575]. Both
    // bounds are ASSERTs because the lookup below would otherwise run outside the vector.
    ASSERT_GE(id, 1);
    ASSERT_LE(id, vertices);
    const cv::Vec3b& c = colors[static_cast<std::size_t>(id - 1)];
    // The colours compare in red, green, blue order, not OpenCV's usual blue first.
    EXPECT_EQ(cv::Vec3b(red, green, blue), c) << line;
    EXPECT_EQ(error_value, 0) << line;
    std::string rest;
    // A COLMAP point line ends with its track, pairs of image id and point index. Nothing may
    // follow the error here.
    EXPECT_FALSE(fields >> rest) << "a track where none is known: " << line;
    ++checked;
  }
  // Ties the lines checked to the reader's own count, so the loop cannot pass by skipping points.
  EXPECT_EQ(checked, model.points);
}

}  // namespace
}  // namespace velunor::test
