// Whole headless runs under mpirun with one, two and three processes, against a run of one
// process without MPI, on a small generated scene.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "app/cluster.h"
#include "helpers/run_checks.h"
#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "io/pose_file.h"

namespace velunor::test {
namespace {

namespace fs = std::filesystem;

constexpr int kViews = 5;

// Every file under `dir`, by path relative to it, with its content.
std::map<std::string, std::string> files_under(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = read_file(entry.path().string());
  return files;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

class MpiRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir;
    if (!built_with_mpi()) return;  // every test skips
    const ProgramResult gen = run_program(
        build_path("velunor_scene"),
        {"generate", "--out", scene(), "--vertices", "3000", "--views", std::to_string(kViews),
         "--seed", "7", "--iter-max", "2", "--iter-max-t", "6", "--width", "160", "--height",
         "120", "--rot-noise", "1.0", "--trans-noise", "0.01"},
        scratch_->path());
    ASSERT_EQ(gen.status, 0) << gen.err;
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  void SetUp() override {
    if (!built_with_mpi()) GTEST_SKIP() << "built without MPI";
    if (!fs::exists(VELUNOR_MPIEXEC)) GTEST_SKIP() << "no " << VELUNOR_MPIEXEC;
  }

  static std::string scene() { return scratch_->file("scene"); }

  // A fresh copy of the scene's inputs in a folder of its own.
  static std::string copy_of_scene(const std::string& name) {
    const std::string dir = scratch_->file(name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(scene() + "/data", dir + "/data", fs::copy_options::recursive);
    return dir;
  }

  // velunor --headless `extra` in `dir`: under mpirun with `processes` processes, or without
  // MPI when 0; a run that hangs is ended by the timeout (status 124).
  static ProgramResult run_in(const std::string& dir, int processes,
                              std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-k", "10", "300"};
    if (processes > 0) {
      for (const std::string& a :
           {std::string(VELUNOR_MPIEXEC), std::string("--oversubscribe"), std::string("-np"),
            std::to_string(processes)})
        args.push_back(a);
    }
    args.push_back(build_path("velunor"));
    args.push_back("--headless");
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program("/usr/bin/timeout", args, dir, false,
                       {{"OMPI_ALLOW_RUN_AS_ROOT", "1"},
                        {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"},
                        {"OMP_NUM_THREADS", "1"}});
  }

  static ScratchDir* scratch_;
};

ScratchDir* MpiRun::scratch_ = nullptr;

// report.json without what may differ between runs that compute the same: times, folders, and
// the thread and process counts.
nlohmann::json comparable_report(const std::string& text) {
  nlohmann::json report = nlohmann::json::parse(text);
  report.erase("seconds");
  report.erase("started");
  report.erase("working_folder");
  report["settings"].erase("threads");
  report["settings"].erase("processes");
  report["settings"].erase("headless");
  for (auto& iteration : report["iterations"]) iteration.erase("seconds");
  return report;
}

// Process 0 textures from every process's views: the textured mesh is the one-process one.
TEST_F(MpiRun, TexturedMeshIsTheOneProcessOne) {
  const std::vector<std::string> texture = {"--texture", "--texture-size", "512"};
  const std::string one = copy_of_scene("texture_one"), two = copy_of_scene("texture_two");
  const ProgramResult alone = run_in(one, 0, texture);
  ASSERT_EQ(alone.status, 0) << alone.err;
  const ProgramResult shared = run_in(two, 2, texture);
  ASSERT_EQ(shared.status, 0) << shared.err;
  EXPECT_EQ(shared.err.find("warning: texture"), std::string::npos) << shared.err;
  for (const char* name : {"textured_mesh.obj", "textured_mesh.mtl", "textured_mesh_0.png"}) {
    const std::string a = read_file(one + "/out/" + name), b = read_file(two + "/out/" + name);
    EXPECT_FALSE(a.empty()) << name;
    EXPECT_TRUE(a == b) << name << " differs";
  }
}

TEST_F(MpiRun, OneTwoAndThreeProcessesPrintAndWriteTheSame) {
  std::map<int, ProgramResult> runs;
  std::map<int, std::map<std::string, std::string>> outputs;
  for (const int k : {1, 2, 3}) {
    const std::string dir = copy_of_scene("np" + std::to_string(k));
    runs[k] = run_in(dir, k);
    ASSERT_EQ(runs[k].status, 0) << k << " processes:\n" << runs[k].err;
    expect_sound_run(runs[k]);
    outputs[k] = files_under(dir + "/out");
  }
  const std::string& out = runs[1].out;
  for (int view = 0; view < kViews; ++view)
    EXPECT_EQ(count_of(out, "pose " + std::to_string(view) + "...\n"), 2) << view;
  EXPECT_EQ(count_of(out, "find visibility\n"), 2);

  // Every view's overlay is there, whichever process wrote it.
  for (int view = 0; view < kViews; ++view)
    EXPECT_TRUE(outputs[3].count("overlay/color" + std::to_string(view) + ".png")) << view;
  EXPECT_TRUE(outputs[3].count("colored_mesh.ply"));
  EXPECT_TRUE(outputs[3].count("preview.png"));

  for (const int k : {2, 3}) {
    SCOPED_TRACE(std::to_string(k) + " processes");
    EXPECT_EQ(runs[k].out, out);
    ASSERT_EQ(outputs[k].size(), outputs[1].size());
    for (const auto& [name, content] : outputs[1]) {
      ASSERT_TRUE(outputs[k].count(name)) << name;
      if (name == "report.json")
        EXPECT_EQ(comparable_report(outputs[k][name]), comparable_report(content));
      else
        EXPECT_TRUE(outputs[k][name] == content) << name << " differs";
    }
    // Standard error tells the settings, the written files and the summary once.
    EXPECT_EQ(count_of(runs[k].err, "velunor: settings"), 1) << runs[k].err;
    EXPECT_EQ(count_of(runs[k].err, "velunor: wrote ./out/overlay/color4.png\n"), 1);
    EXPECT_EQ(count_of(runs[k].err, "velunor: summary of the last pose refinement"), 1);
    EXPECT_NE(runs[k].err.find("processes   " + std::to_string(k)), std::string::npos);
  }
  // The report lists every view's overlay once.
  const nlohmann::json report = nlohmann::json::parse(outputs[3]["report.json"]);
  EXPECT_EQ(report["files"].size(), outputs[3].size() - 1);
}

TEST_F(MpiRun, AgreesWithTheRunWithoutMpiUpToRounding) {
  const std::string plain = copy_of_scene("plain");
  const std::string spread = copy_of_scene("spread");
  const ProgramResult one = run_in(plain, 0);
  const ProgramResult two = run_in(spread, 2);
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(two.status, 0) << two.err;
  // The printed precision hides the last bits in which the colours may differ.
  EXPECT_EQ(two.out, one.out);

  Poses a, b;
  ASSERT_TRUE(read_pose_file(a, plain + "/out/refined_poses.txt", PoseFileLayout()));
  ASSERT_TRUE(read_pose_file(b, spread + "/out/refined_poses.txt", PoseFileLayout()));
  ASSERT_EQ(a.size(), static_cast<std::size_t>(kViews));
  ASSERT_EQ(b.size(), a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    EXPECT_LE(max_abs_diff(a[i], b[i]), 1e-9 * a[i].cwiseAbs().maxCoeff()) << "view " << i;

  // Colours at most a rounding step apart (a last-bit difference may cross a half).
  const auto ca = read_vertex_colors(plain + "/out/colored_mesh.ply");
  const auto cb = read_vertex_colors(spread + "/out/colored_mesh.ply");
  ASSERT_EQ(ca.size(), cb.size());
  ASSERT_FALSE(ca.empty());
  int differing = 0;
  for (std::size_t k = 0; k < ca.size(); ++k)
    for (int c = 0; c < 3; ++c) {
      EXPECT_LE(std::abs(ca[k][c] - cb[k][c]), 1) << k;
      differing += ca[k][c] != cb[k][c];
    }
  EXPECT_LE(differing, 3);
}

// Bad inputs end every process with the status of a one-process run, its standard output
// and its message, printed once; nothing is written and nothing hangs.
TEST_F(MpiRun, BadInputsEndEveryProcessAsOneProcessWould) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    int status;
    std::vector<std::string> args = {};
  };
  // Over three processes the five views go 0-1, 2-3, 4.
  const std::vector<Case> cases = {
      {"missing image of the last process",
       [](const std::string& d) { fs::remove(d + "/data/color4.png"); }, 1},
      {"image of another size on the second process",
       [](const std::string& d) {
         cv::Mat small;
         cv::resize(cv::imread(d + "/data/color3.png"), small, cv::Size(80, 60));
         ASSERT_TRUE(cv::imwrite(d + "/data/color3.png", small));
       },
       1},
      {"unreadable mesh",
       [](const std::string& d) { std::ofstream(d + "/data/out.obj") << "v 0 0 0\nf 1 2 3\n"; },
       255},
      {"folder that cannot be entered", [](const std::string&) {}, 2, {"-C", "no/such/folder"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = copy_of_scene("bad_plain");
    const std::string spread = copy_of_scene("bad_spread");
    c.spoil(plain);
    c.spoil(spread);
    const ProgramResult one = run_in(plain, 0, c.args);
    ASSERT_EQ(one.status, c.status) << one.err;
    const std::vector<std::string> lines = split_lines(one.err);
    ASSERT_FALSE(lines.empty());
    const std::string message = lines.back() + "\n";

    const ProgramResult r = run_in(spread, 3, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(count_of(r.err, message), 1) << message << r.err;
    EXPECT_EQ(r.out, one.out);
    EXPECT_FALSE(fs::exists(spread + "/out"));
  }
}

// Processes started with other options would take other paths and wait on each other for
// ever: every process ends, with one message, whatever the difference.
TEST_F(MpiRun, ProcessesWithOtherCommandLinesAllStopWithOneMessage) {
  const std::string dir = copy_of_scene("other_lines");
  const std::string velunor = build_path("velunor");
  struct Case {
    const char* name;
    std::vector<std::string> second;  // the second process's options
  };
  const Case cases[] = {
      {"another mode", {"--headless", "--refine", "robust"}},
      {"a bad option on one process", {"--headless", "--bogus"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-k", "10", "120", std::string(VELUNOR_MPIEXEC),
                                     "--oversubscribe", "-np", "1", velunor, "--headless", ":",
                                     "-np", "1", velunor};
    args.insert(args.end(), c.second.begin(), c.second.end());
    const ProgramResult r = run_program("/usr/bin/timeout", args, dir, false,
                                        {{"OMPI_ALLOW_RUN_AS_ROOT", "1"},
                                         {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"},
                                         {"OMP_NUM_THREADS", "1"}});
    EXPECT_NE(r.status, 124) << c.name << ": the processes waited on each other";
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_EQ(count_of(r.err, "process 1 was started with another command line"), 1)
        << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_FALSE(fs::exists(dir + "/out")) << c.name;
  }
  // The same bad option on every process is one usage message.
  const ProgramResult bad = run_in(dir, 2, {"--bogus"});
  EXPECT_EQ(bad.status, 2) << bad.err;
  EXPECT_EQ(count_of(bad.err, "--bogus"), 1) << bad.err;
}

// The robust colours are formed per vertex from its samples in view order, wherever the
// vertex's samples meet: the run is the one-process run to the last bit.
TEST_F(MpiRun, RobustModeGivesTheOneProcessRunForAnyNumberOfProcesses) {
  const std::vector<std::string> robust = {"--refine", "robust", "--levels", "2"};
  const std::string plain = copy_of_scene("robust_plain");
  const ProgramResult one = run_in(plain, 0, robust);
  ASSERT_EQ(one.status, 0) << one.err;
  const auto expected = files_under(plain + "/out");
  ASSERT_TRUE(expected.count("refined_poses.txt"));
  for (const int k : {2, 3}) {
    SCOPED_TRACE(std::to_string(k) + " processes");
    const std::string dir = copy_of_scene("robust_np" + std::to_string(k));
    const ProgramResult r = run_in(dir, k, robust);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_sound_run(r);
    EXPECT_EQ(r.out, one.out);
    const auto written = files_under(dir + "/out");
    ASSERT_EQ(written.size(), expected.size());
    for (const auto& [name, content] : expected) {
      ASSERT_TRUE(written.count(name)) << name;
      if (name == "report.json")
        EXPECT_EQ(comparable_report(written.at(name)), comparable_report(content));
      else
        EXPECT_TRUE(written.at(name) == content) << name << " differs";
    }
  }
}

// The gains' fit sums exactly over the processes: any number of them gives the same files,
// which differ from a one-process run's only in the last bits.
TEST_F(MpiRun, ExposureGainsAreTheSameForAnyNumberOfProcesses) {
  std::map<int, std::string> dirs;
  std::map<int, ProgramResult> runs;
  for (const int k : {0, 2, 3}) {
    dirs[k] = copy_of_scene("exposure_np" + std::to_string(k));
    runs[k] = run_in(dirs[k], k, {"--exposure"});
    ASSERT_EQ(runs[k].status, 0) << k << " processes:\n" << runs[k].err;
  }
  EXPECT_EQ(runs[2].out, runs[3].out);
  EXPECT_EQ(runs[2].out, runs[0].out);
  const auto two = files_under(dirs[2] + "/out"), three = files_under(dirs[3] + "/out");
  ASSERT_TRUE(two.count("exposure_gains.txt"));
  ASSERT_EQ(two.size(), three.size());
  for (const auto& [name, content] : two) {
    ASSERT_TRUE(three.count(name)) << name;
    if (name != "report.json") {
      EXPECT_TRUE(three.at(name) == content) << name << " differs";
    }
  }
  // The gains were fitted, not left at 1, and agree with the one-process fit.
  const std::vector<std::string> gains = split_lines(two.at("exposure_gains.txt"));
  const std::vector<std::string> plain_gains =
      split_lines(read_file(dirs[0] + "/out/exposure_gains.txt"));
  ASSERT_EQ(gains.size(), plain_gains.size());
  int away_from_one = 0;
  for (std::size_t l = 1; l < gains.size(); ++l) {
    std::istringstream a(gains[l]), b(plain_gains[l]);
    int view_a = -1, view_b = -2;
    a >> view_a;
    b >> view_b;
    EXPECT_EQ(view_a, view_b);
    for (int c = 0; c < 3; ++c) {
      double ga = 0, gb = 0;
      a >> ga;
      b >> gb;
      EXPECT_NEAR(ga, gb, 1.5e-6) << gains[l];
      away_from_one += std::abs(ga - 1.0) > 0.01;
    }
  }
  EXPECT_GT(away_from_one, 0);
  Poses a, b;
  ASSERT_TRUE(read_pose_file(a, dirs[0] + "/out/refined_poses.txt", PoseFileLayout()));
  ASSERT_TRUE(read_pose_file(b, dirs[2] + "/out/refined_poses.txt", PoseFileLayout()));
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    EXPECT_LE(max_abs_diff(a[i], b[i]), 1e-9 * a[i].cwiseAbs().maxCoeff()) << "view " << i;
}

}  // namespace
}  // namespace velunor::test
