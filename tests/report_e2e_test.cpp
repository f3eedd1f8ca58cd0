// report.json as pipelines read it: every key of the README's table with its type, the poses
// of the pose files, and how and where the run ended, for failed runs too (--report FILE).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "camera/frames.h"
#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "helpers/tiny_scene.h"
#include "io/colmap_reader.h"
#include "io/pose_file.h"

namespace velunor::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A key path of the table split at its dots: "views[].camera.fx" is {"views[]", "camera",
// "fx"}; "*" stands for any key.
using KeyPath = std::vector<std::string>;

struct DocumentedKey {
  KeyPath path;
  std::string type;  // as the table writes it: "integer", "string or null", "array of number"
  std::string content;
};

KeyPath split_path(const std::string& text) {
  KeyPath path;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, '.')) path.push_back(part);
  return path;
}

std::string joined(const KeyPath& path) {
  std::string text;
  for (const std::string& part : path) text += (text.empty() ? "" : ".") + part;
  return text;
}

// The rows of the table under "### report.json" in the README, one entry per key it names.
std::vector<DocumentedKey> documented_keys() {
  const std::string readme = read_file(std::string(VELUNOR_SOURCE_DIR) + "/README.md");
  const std::size_t section = readme.find("\n### report.json\n");
  EXPECT_NE(section, std::string::npos) << "README.md has no report.json section";
  std::vector<DocumentedKey> keys;
  if (section == std::string::npos) return keys;
  std::istringstream lines(readme.substr(section + 1));
  std::string line;
  bool in_table = false;
  const std::regex backticked("`([^`]+)`");
  while (std::getline(lines, line)) {
    if (line.rfind("|", 0) != 0) {
      if (in_table) break;  // the table ends at its first line that is not a row
      continue;
    }
    in_table = true;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    std::string cell;
    while (std::getline(row, cell, '|')) cells.push_back(cell);
    if (cells.size() < 3 || cells[0].find('`') == std::string::npos) continue;  // the head
    std::string type = cells[1];
    type.erase(0, type.find_first_not_of(' '));
    type.erase(type.find_last_not_of(' ') + 1);
    for (auto it = std::sregex_iterator(cells[0].begin(), cells[0].end(), backticked);
         it != std::sregex_iterator(); ++it)
      keys.push_back({split_path((*it)[1]), type, cells[2]});
  }
  return keys;
}

// Whether `value` is of `type`: alternatives joined by " or ", each string, integer, number
// (finite numbers; null, as the README says of numbers that are not finite), boolean, null,
// object, or "array of" another. "absent" is checked where keys are looked for.
bool of_type(const json& value, const std::string& type) {
  std::vector<std::string> alternatives;
  std::size_t at = 0;
  for (std::size_t or_at; (or_at = type.find(" or ", at)) != std::string::npos; at = or_at + 4)
    alternatives.push_back(type.substr(at, or_at - at));
  alternatives.push_back(type.substr(at));
  for (const std::string& t : alternatives) {
    if (t.rfind("array of ", 0) == 0) {
      if (!value.is_array()) continue;
      bool all = true;
      for (const json& element : value) all = all && of_type(element, t.substr(9));
      if (all) return true;
    } else if ((t == "string" && value.is_string()) ||
               (t == "integer" && value.is_number_integer()) ||
               (t == "number" && (value.is_number() || value.is_null())) ||
               (t == "boolean" && value.is_boolean()) || (t == "null" && value.is_null()) ||
               (t == "object" && value.is_object())) {
      return true;
    }
  }
  return false;
}

bool matches(const std::string& documented, const std::string& actual) {
  return documented == "*" || documented == actual;
}

// The documented key for `path`, or nullptr.
const DocumentedKey* find_key(const std::vector<DocumentedKey>& keys, const KeyPath& path) {
  const DocumentedKey* found = nullptr;
  for (const DocumentedKey& key : keys) {
    if (key.path.size() != path.size()) continue;
    bool all = true;
    for (std::size_t i = 0; i < path.size(); ++i) all = all && matches(key.path[i], path[i]);
    // An exact row wins over one with "*".
    if (all && (found == nullptr || key.path == path)) found = &key;
  }
  return found;
}

// Checks the object at `path` in `report` against the table: each of its keys documented and
// of its type, and each documented key of it present unless the table allows it "absent".
// Arrays of objects are checked element by element, at path + "[]".
void check_object(const json& object, const KeyPath& path, const std::vector<DocumentedKey>& keys,
                  const std::string& what) {
  // An object the table says may be `{}` holds nothing to look for then.
  const DocumentedKey* self = path.empty() ? nullptr : find_key(keys, path);
  const bool may_be_empty = self != nullptr && self->content.find("`{}` when") != std::string::npos;
  for (const auto& [name, value] : object.items()) {
    KeyPath child = path;
    child.push_back(name);
    const DocumentedKey* key = find_key(keys, child);
    if (key == nullptr) {
      ADD_FAILURE() << what << ": " << joined(child) << " is not in the README's table";
      continue;
    }
    EXPECT_TRUE(of_type(value, key->type))
        << what << ": " << joined(child) << " = " << value.dump() << " is not " << key->type;
    if (value.is_object()) check_object(value, child, keys, what);
    child.back() += "[]";
    if (value.is_array())
      for (const json& element : value)
        if (element.is_object()) check_object(element, child, keys, what);
  }
  for (const DocumentedKey& key : keys) {
    if (object.empty() && may_be_empty) break;
    if (key.path.size() <= path.size() || key.path[path.size()] == "*") continue;
    bool under = true;
    for (std::size_t i = 0; i < path.size(); ++i) under = under && matches(key.path[i], path[i]);
    if (!under || key.type.find("absent") != std::string::npos) continue;
    std::string name = key.path[path.size()];
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0) name.resize(name.size() - 2);
    EXPECT_TRUE(object.contains(name))
        << what << ": " << joined(path) << " lacks " << name << " (README: " << joined(key.path)
        << ")";
  }
}

void check_schema(const json& report, const std::string& what) {
  static const std::vector<DocumentedKey> keys = documented_keys();
  // The table is read, not skipped: a broken reader would check nothing.
  ASSERT_GE(keys.size(), 60u);
  ASSERT_TRUE(report.is_object()) << what;
  check_object(report, {}, keys, what);
}

json read_json(const std::string& path) {
  const std::string text = read_file(path);
  EXPECT_FALSE(text.empty()) << path << " is missing or empty";
  return text.empty() ? json() : json::parse(text);
}

Eigen::Matrix4d pose_of(const json& rows) {
  Eigen::Matrix4d m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m(r, c) = rows.at(r).at(c).get<double>();
  return m;
}

// The poses of a pose file as the run holds them: converted once to mesh-to-camera.
Poses converted_pose_file(const std::string& path) {
  Poses file_poses, converted;
  EXPECT_TRUE(read_pose_file(file_poses, path, PoseFileLayout())) << path;
  EXPECT_EQ(cam_from_mesh_from_file(file_poses, converted), -1) << path;
  return converted;
}

std::vector<std::string> command_line(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {build_path("velunor")};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The names and contents of the files under `dir`.
std::map<std::string, std::string> files_under(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = read_file(entry.path().string());
  return files;
}

TEST(Report, CompleteRunsMatchTheReadmeTableAndThePoseFiles) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    bool exposure;
  };
  const std::vector<Case> cases = {
      {"classic", {}, false},
      {"robust with exposure and texture",
       {"--refine", "robust", "--levels", "2", "--exposure", "--texture-size", "256"},
       true},
      {"classic with feature tracks", {"--feature-tracks"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    TinySceneOptions o;
    o.views = 3;
    write_tiny_scene(dir, o);
    std::vector<std::string> args = {"--headless", "--report", "run/report.json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    fs::create_directories(dir.file("run"));
    const ProgramResult r = run_program(build_path("velunor"), args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("wrote " + dir.file("run/report.json")), std::string::npos) << r.err;

    const json in_out_dir = read_json(dir.file("out/report.json"));
    const json report = read_json(dir.file("run/report.json"));
    check_schema(in_out_dir, c.name + ", out/report.json");
    check_schema(report, c.name + ", --report");
    if (HasFailure()) return;
    // The texture's figures when one was made, else null.
    const bool textured = c.name.find("texture") != std::string::npos;
    ASSERT_EQ(in_out_dir["texture"].is_null(), !textured);
    if (textured) {
      EXPECT_EQ(in_out_dir["texture"]["page_side"], 256);
      EXPECT_GE(in_out_dir["texture"]["pages"].get<int>(), 1);
      EXPECT_LE(in_out_dir["texture"]["energy"].get<double>(),
                in_out_dir["texture"]["energy_greedy"].get<double>());
    }
    // The tracks' figures when asked for, per view; else null.
    const bool tracks = c.name.find("feature tracks") != std::string::npos;
    ASSERT_EQ(in_out_dir["feature_tracks"].is_null(), !tracks);
    if (tracks) {
      const json& f = in_out_dir["feature_tracks"];
      ASSERT_EQ(f["views"].size(), 3u);
      EXPECT_LE(f["held"].get<int>(), f["tracks"].get<int>());
      EXPECT_LE(f["pairs"].get<int>(), 3);
      long found = 0;
      for (const json& v : f["views"]) {
        EXPECT_LE(v["used"].get<int>(), v["found"].get<int>());
        found += v["found"].get<int>();
      }
      // Every track is seen at least twice.
      EXPECT_GE(found, 2L * f["tracks"].get<int>());
      EXPECT_EQ(in_out_dir["settings"]["feature_tracks"]["value"], true);
    }
    // The two are one run's report, the second made at its very end.
    EXPECT_EQ(report["views"], in_out_dir["views"]);
    EXPECT_EQ(report["iterations"].size(), in_out_dir["iterations"].size());
    EXPECT_GE(report["seconds"]["total"].get<double>(), in_out_dir["seconds"]["total"].get<double>());
    EXPECT_GT(in_out_dir["seconds"]["total"].get<double>(),
              in_out_dir["seconds"]["inputs"].get<double>());

    EXPECT_EQ(report["report_format"], 2);
    EXPECT_EQ(report["exit_status"], 0);
    EXPECT_EQ(report["complete"], true);
    EXPECT_TRUE(report["error"].is_null());
    EXPECT_EQ(report["command_line"], command_line(args));
    EXPECT_EQ(fs::path(report["working_folder"].get<std::string>()), fs::canonical(dir.path()));
    EXPECT_TRUE(std::regex_match(report["started"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << report["started"];
    EXPECT_EQ(report["versions"]["program"], report["version"]);
    // This run made a render context: its renderer is named.
    EXPECT_FALSE(report["versions"]["gl_renderer"].get<std::string>().empty());
    EXPECT_EQ(report["settings"]["iter_max"]["value"], o.iter_max);
    EXPECT_EQ(report["settings"]["headless"]["value"], true);
    EXPECT_EQ(report["settings"]["exposure"]["value"], c.exposure);
    EXPECT_EQ(report["settings"]["fx"]["value"].is_number_float(), true);

    // Start and final poses: the pose file and refined_poses.txt, each converted once.
    const Poses start = converted_pose_file(dir.file("data/pose.txt"));
    const Poses final_poses = converted_pose_file(dir.file("out/refined_poses.txt"));
    const json& views = report["views"];
    ASSERT_EQ(views.size(), 3u);
    for (std::size_t i = 0; i < views.size(); ++i) {
      SCOPED_TRACE("view " + std::to_string(i));
      const json& v = views[i];
      EXPECT_EQ(v["view"], i);
      EXPECT_EQ(v["image"], "./data/color" + std::to_string(i) + ".png");
      EXPECT_EQ(v["camera"]["model"], "PINHOLE");
      EXPECT_EQ(v["camera"]["width"], o.width);
      EXPECT_EQ(v["camera"]["height"], o.height);
      EXPECT_EQ(pose_of(v["start_pose"]), start[i]);  // the very doubles: JSON keeps them
      EXPECT_LT(max_abs_diff(pose_of(v["final_pose"]), final_poses[i]), 1e-12);
      // The run moved the camera; in all no more than the refinements together moved it.
      double turned = 0, moved = 0;
      for (const json& it : report["iterations"]) {
        turned += it["views"][i]["rotation_change_deg"].get<double>();
        moved += it["views"][i]["centre_change"].get<double>();
      }
      EXPECT_GT(v["rotation_change_deg"].get<double>(), 0);
      EXPECT_LE(v["rotation_change_deg"].get<double>(), turned + 1e-9);
      EXPECT_GT(v["centre_change"].get<double>(), 0);
      EXPECT_LE(v["centre_change"].get<double>(), moved + 1e-12);
      // Three gains, the same as exposure_gains.txt's, or none.
      if (c.exposure) {
        ASSERT_EQ(v["exposure_gains"].size(), 3u);
        std::istringstream file(read_file(dir.file("out/exposure_gains.txt")));
        std::string line;
        while (std::getline(file, line) && (line.empty() || line[0] == '#')) {
        }
        for (std::size_t skip = 0; skip < i; ++skip) std::getline(file, line);
        std::istringstream fields(line);
        int index = -1;
        double gain[3];
        ASSERT_TRUE(fields >> index >> gain[0] >> gain[1] >> gain[2]) << line;
        EXPECT_EQ(index, static_cast<int>(i));
        // The file has six decimals.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(v["exposure_gains"][k].get<double>(), gain[k], 5.1e-7);
      } else {
        EXPECT_TRUE(v["exposure_gains"].is_null());
      }
    }
  }
}

// A COLMAP run lists the model's folders instead of the pose file and intrinsics, and per view
// the model's camera and photograph; its start poses are the model's.
TEST(Report, ColmapRunsMatchTheReadmeTableAndTheModel) {
  ScratchDir dir;
  const std::string project = dir.file("project");
  const ProgramResult gen = run_program(
      build_path("velunor_scene"),
      {"generate", "--out", project, "--format", "colmap", "--vertices", "2000", "--views", "3",
       "--seed", "5"},
      ".");
  ASSERT_EQ(gen.status, 0) << gen.err;
  const ProgramResult r = run_program(
      build_path("velunor"),
      {"--headless", "--colmap", "sparse/0", "--mesh", "mesh.ply", "--out", "out",
       "--iterations", "1", "--pose-iterations", "3"},
      project);
  ASSERT_EQ(r.status, 0) << r.err;
  const json report = read_json(project + "/out/report.json");
  check_schema(report, "colmap run");
  if (HasFailure()) return;
  EXPECT_FALSE(report["settings"].contains("posefile"));
  EXPECT_EQ(report["settings"]["colmap"]["value"], "sparse/0");

  ColmapModel model;
  std::string error;
  ASSERT_TRUE(read_colmap_model(project + "/sparse/0", model, error)) << error;
  ASSERT_EQ(report["views"].size(), model.images.size());
  for (std::size_t i = 0; i < model.images.size(); ++i) {
    const json& v = report["views"][i];
    const ColmapImage& image = model.images[i];
    EXPECT_EQ(pose_of(v["start_pose"]), image.cam_from_world) << i;
    EXPECT_EQ(fs::path(v["image"].get<std::string>()).filename(), fs::path(image.name).filename());
    EXPECT_TRUE(fs::exists(fs::path(project) / v["image"].get<std::string>())) << v["image"];
    const Camera* camera = model.camera(image.camera_id);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(v["camera"]["model"], camera_model_name(camera->model)) << i;
    EXPECT_EQ(v["camera"]["width"], camera->width) << i;
  }
}

// A failed run leaves out_dir as it was; its report goes to --report FILE only, with the
// command line, the status it ends with and the message.
TEST(Report, FailedRunsTellTheirStatusAndErrorThroughReportFile) {
  struct Case {
    std::string name;
    std::vector<std::string> options;  // besides --headless --report ../report.json
    int status;
    std::string error;  // a part of the message
    std::size_t views;  // the views listed
  };
  const std::vector<Case> cases = {
      // The photograph of view 1 is gone (removed below).
      {"missing image", {}, 1, "color1.png", 0},
      // A principal point far off every photograph: no view sees any vertex.
      {"nothing seen", {"--intrinsics", "200,200,-100000,-100000", "--iterations", "1"}, 1,
       "no view sees any vertex", 3},
      {"folder not entered", {"-C", "nowhere"}, 2, "nowhere", 0},
      {"levels", {"--refine", "robust", "--levels", "30"}, 2, "--levels 30", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    TinySceneOptions o;
    o.views = 3;
    write_tiny_scene(dir, o);
    // A complete earlier run's outputs, which the failed run must not touch.
    const ProgramResult earlier = run_program(build_path("velunor"), {"--headless"}, dir.path());
    ASSERT_EQ(earlier.status, 0) << earlier.err;
    const auto before = files_under(dir.file("out"));
    if (c.name == "missing image") fs::remove(dir.file("data/color1.png"));

    // Run from a folder inside the scene's, so that FILE is relative to the working folder.
    fs::create_directories(dir.file("work/reports"));
    fs::create_directories(dir.file("reports"));
    std::vector<std::string> args = {"-C", "..", "--headless", "--report", "reports/r.json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramResult r = run_program(build_path("velunor"), args, dir.file("work"));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(files_under(dir.file("out")), before) << "out_dir changed";

    // "-C nowhere" is not entered after "..": FILE is then taken from where the run started.
    const bool not_entered = c.name == "folder not entered";
    const std::string report_path = dir.file(not_entered ? "work/reports/r.json" : "reports/r.json");
    EXPECT_FALSE(fs::exists(dir.file(not_entered ? "reports/r.json" : "work/reports/r.json")));
    const json report = read_json(report_path);
    check_schema(report, c.name);
    if (HasFailure()) return;
    EXPECT_EQ(report["exit_status"], c.status);
    EXPECT_EQ(report["complete"], false);
    EXPECT_EQ(report["command_line"], command_line(args));
    ASSERT_TRUE(report["error"].is_string());
    EXPECT_NE(report["error"].get<std::string>().find(c.error), std::string::npos)
        << report["error"];
    // The message is the one on standard error.
    EXPECT_NE(r.err.find(report["error"].get<std::string>()), std::string::npos) << r.err;
    EXPECT_EQ(report["views"].size(), c.views);
    // The render context is made after the inputs are read: a run that failed before has none.
    EXPECT_EQ(report["versions"]["gl_renderer"].is_null(), c.views == 0)
        << report["versions"]["gl_renderer"];
    // Only a run that never got to its configuration has no settings.
    EXPECT_EQ(report["settings"].empty(), not_entered);
    EXPECT_TRUE(report["files"].empty());
    if (c.views > 0) {
      // Never refined or never written: the final poses are the start poses.
      const Poses start = converted_pose_file(dir.file("data/pose.txt"));
      for (std::size_t i = 0; i < c.views; ++i)
        EXPECT_EQ(pose_of(report["views"][i]["start_pose"]), start[i]) << i;
    }
  }
}

TEST(Report, ReportFileInsideOutDirIsRefusedAndNothingIsWritten) {
  ScratchDir dir;
  write_tiny_scene(dir, smallest_scene());
  const ProgramResult earlier = run_program(build_path("velunor"), {"--headless"}, dir.path());
  ASSERT_EQ(earlier.status, 0) << earlier.err;
  const auto before = files_under(dir.file("out"));
  for (const std::string file : {"out/report.json", "./out/../out/new.json", "out"}) {
    SCOPED_TRACE(file);
    const ProgramResult r =
        run_program(build_path("velunor"), {"--headless", "--report", file}, dir.path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("lies in out_dir"), std::string::npos) << r.err;
    EXPECT_EQ(files_under(dir.file("out")), before);
  }
}

TEST(Report, ReportFileThatCannotBeWrittenFailsTheRunAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  write_tiny_scene(dir, smallest_scene());
  const ProgramResult r = run_program(
      build_path("velunor"), {"--headless", "--report", "missing/folder/r.json"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("missing/folder/r.json"), std::string::npos) << r.err;
  // An existing report is replaced whole, and nothing is left beside it.
  std::ofstream(dir.file("r.json")) << "old";
  const ProgramResult again =
      run_program(build_path("velunor"), {"--headless", "--report", "r.json"}, dir.path());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_json(dir.file("r.json"))["complete"], true);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".r.json"), std::string::npos)
        << entry.path();
}

// The report is written into a new file beside FILE and renamed onto it: a full disk or an
// interrupt while it is written leaves the previous FILE whole.
TEST(Report, ReportFileIsReplacedInOneStep) {
  struct Case {
    std::string name;
    std::string variable;  // of the write-failing shim
    int status;
  };
  const std::vector<Case> cases = {
      {"full disk", "VELUNOR_FAIL_WRITES", 1},
      {"interrupted", "VELUNOR_INTERRUPT_WRITES", 128 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_tiny_scene(dir, smallest_scene());
    std::ofstream(dir.file("r.json")) << "previous";
    const ProgramResult r =
        run_program(build_path("velunor"), {"--headless", "--report", "r.json"}, dir.path(), false,
                    {{"LD_PRELOAD", VELUNOR_FAIL_WRITES_SHIM},
                     {c.variable, ".r.json."},
                     // Under the sanitizers the shim is loaded before their runtime.
                     {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(read_file(dir.file("r.json")), "previous");
    if (c.status == 1) {
      EXPECT_NE(r.err.find("r.json"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace velunor::test
