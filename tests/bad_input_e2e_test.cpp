// Whole headless runs on a tiny scene with one input spoilt: each ends with a message that
// names the file and the problem, the exit status for it, and never a crash or a NaN.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <set>

#include "helpers/run_checks.h"
#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "helpers/tiny_scene.h"
#include "io/ply_writer.h"

namespace velunor::test {
namespace {

using Dir = const ScratchDir&;

// The two views of the tiny scene as the pose file gives them.
const std::string kView0 = "color0.png\n1 0 0 0\n0 1 0 0\n0 0 1 0\n";
// Each view text ends in a newline, so the cases can put a count line in front and join the views
// as they are.
const std::string kView1 = "color1.png\n1 0 0 0.01\n0 1 0 -0.005\n0 0 1 0\n";

// A configuration for the small scene with the given mesh path and output folder.
void write_config(Dir dir, const std::string& mesh, const std::string& out_dir = "./out") {
  // The fields after the three paths are iter_max 1, iter_max_T 3, fx, fy, cx and cy. The
  // principal point 32, 24 is the middle of the 64 x 48 pictures.
  dir.write("data/init_velunor.txt",
            mesh + " ./data/pose.txt " + out_dir + " 1 3 57.6 57.6 32 24\n");
}

// The file has to go first: create_directories cannot make a folder where a regular file of that
// name stands.
void replace_with_folder(Dir dir, const std::string& name) {
  std::filesystem::remove(dir.file(name));
  std::filesystem::create_directories(dir.file(name));
}

// The counts go into the header as given and are not compared with the text, so the caller must
// keep them in step, and must end each line of vertices and faces with a newline.
std::string ascii_ply(const std::string& vertices, int n_vertices, int n_faces,
                      const std::string& faces) {
  return "ply\nformat ascii 1.0\nelement vertex " + std::to_string(n_vertices) +
         "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
         std::to_string(n_faces) + "\nproperty list uchar int vertex_indices\nend_header\n" +
         vertices + faces;
}

// Grey view 0 (value 90) and 16-bit colour view 1 (blue 30, green 150, red 210 once reduced
// to 8 bits): uniform pictures, so every vertex colour is one of the two or their mean.
void grey_and_sixteen_bit_views(Dir dir) {
  cv::imwrite(dir.file("data/color0.png"), cv::Mat(48, 64, CV_8UC1, cv::Scalar(90)));
  // The factor 257 spreads an 8-bit value over 16 bits (255 * 257 = 65535), so reducing 30 * 257 =
  // 7710 gives 30 back. OpenCV stores the channels as blue, green, red.
  cv::imwrite(dir.file("data/color1.png"),
              cv::Mat(48, 64, CV_16UC3, cv::Scalar(30 * 257, 150 * 257, 210 * 257)));
}

// The mean of grey 90 and (210, 150, 30) is (150, 120, 60), the last allowed entry. Any other
// colour would point to a wrong bit depth reduction or a swapped channel order.
void expect_grey_sixteen_bit_and_mean_colors(Dir dir, const ProgramResult&) {
  const std::vector<cv::Vec3b> colors = read_vertex_colors(dir.file("out/colored_mesh.ply"));
  // In the file's red, green, blue order.
  const std::vector<cv::Vec3b> allowed = {{0, 0, 0}, {90, 90, 90}, {210, 150, 30}, {150, 120, 60}};
  std::set<size_t> seen_kinds;
  for (const cv::Vec3b& c : colors) {
    // The size of the list stands for "no match", which the assertion below turns into a failure.
    size_t kind = allowed.size();
    // Vec3i keeps negative differences; a Vec3b subtraction would saturate at 0 and hide a channel
    // that is too dark. One step of rounding per channel is allowed.
    for (size_t k = 0; k < allowed.size(); ++k)
      if (cv::norm(cv::Vec3i(c) - cv::Vec3i(allowed[k]), cv::NORM_INF) <= 1) kind = k;
    ASSERT_LT(kind, allowed.size()) << "unexpected colour " << c;
    seen_kinds.insert(kind);
  }
  // Kind 3 needs a vertex coloured from both views, so this fails if either picture was dropped.
  EXPECT_TRUE(seen_kinds.count(3)) << "no vertex got the mean of the grey and 16-bit views";
}

// "Optimizing T..." is the last phase line of a run, as the text in expect_zero_views shows, so
// finding it once means the run got that far.
void expect_full_progress(Dir, const ProgramResult& r) {
  const auto lines = split_lines(r.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Optimizing T..."), 1) << r.out;
}

// The phases run in full, yet not even the output folder may appear.
void expect_full_progress_and_no_outputs(Dir dir, const ProgramResult& r) {
  expect_full_progress(dir, r);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << r.err;
}

// Refused before the work: no phase ran, one message.
void expect_no_work_and_one_folder_message(Dir, const ProgramResult& r) {
  EXPECT_EQ(r.out.find("find visibility"), std::string::npos) << r.out;
  const std::string message = "cannot create output folder";
  // Equal first and last positions mean the message occurs at most once. That it occurs at all is
  // checked through the case's messages.
  EXPECT_EQ(r.err.find(message), r.err.rfind(message)) << "reported more than once:\n" << r.err;
}

// Stopped before reading anything else: no output at all.
void expect_nothing_run(Dir dir, const ProgramResult& r) {
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

// Without views the run still passes through its phases and writes the mesh, so these cases expect
// status 0 together with a message. The whole output is compared, so an extra line fails too.
void expect_zero_views(Dir dir, const ProgramResult& r) {
  EXPECT_EQ(r.out, "find visibility\nOptimizing C...\nOptimizing T...\n");
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/colored_mesh.ply")));
}

// One row of the table. The last two members have defaults, so a row may stop after its messages;
// a row that needs only check passes "" for failed_mesh.
struct BadInputCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything and must do
  // their work through dir alone.
  void (*spoil)(Dir dir);
  // In the table 255 goes with a mesh that cannot be read, 1 with other runs that give no result,
  // and 0 with runs that finish despite the input.
  int status;
  std::vector<std::string> messages;  // each appears on standard error
  std::string failed_mesh = "";       // the mesh path the last output line names, if any
  void (*check)(Dir dir, const ProgramResult& r) = nullptr;
};

const std::vector<BadInputCase>& cases() {
  static const std::vector<BadInputCase> table = {
      // Pose file.
      {"EmptyPoseFile",
       [](Dir d) { d.write("data/pose.txt", ""); },
       0,
       {"./data/pose.txt: view count is missing or not a number"},
       "",
       expect_zero_views},
      {"CountLargerThanTheViewsGiven",
       [](Dir d) { d.write("data/pose.txt", "3\n" + kView0 + kView1); },
       1,
       {"./data/pose.txt: declares 3 views but holds only 2"}},
      {"NegativeCount",
       [](Dir d) { d.write("data/pose.txt", "-2\n" + kView0 + kView1); },
       0,
       {"./data/pose.txt: view count -2 is negative"},
       "",
       expect_zero_views},
      {"NonNumericCount",
       [](Dir d) { d.write("data/pose.txt", "two\n" + kView0 + kView1); },
       0,
       {"./data/pose.txt: view count is missing or not a number"},
       "",
       expect_zero_views},
      {"NonNumericPoseEntry",
       [](Dir d) {
         // The spoilt entry stands last, where the padding zero would even give a valid pose.
         d.write("data/pose.txt", "2\n" + kView0 + "color1.png\n1 0 0 0.01\n0 1 0 -0.005\n0 0 1 zero\n");
       },
       1,
       {"./data/pose.txt: declares 2 views but holds only 1 (view 1 holds a token that is not a "
        "number)"}},
      {"PoseThatCannotBeInverted",
       [](Dir d) {
         // The file parses and the count is right, but the zero second row makes the rotation
         // singular.
         d.write("data/pose.txt", "2\n" + kView0 + "color1.png\n1 0 0 0\n0 0 0 0\n0 0 1 0\n");
       },
       1,
       {"pose 1 of ./data/pose.txt cannot be inverted"}},
      {"CountSmallerThanTheViewsGiven",
       [](Dir d) { d.write("data/pose.txt", "1\n" + kView0 + kView1); },
       0,
       {"warning: ./data/pose.txt: declares 1 views but holds 2; the last 1 are not read"}},
      {"PoseThatIsScaled",
       [](Dir d) {
         // This matrix can be inverted (its rotation block has determinant 8), so it gets past the
         // inversion check and has to be refused for its scale.
         d.write("data/pose.txt", "2\n" + kView0 + "color1.png\n2 0 0 0\n0 2 0 0\n0 0 2 0\n");
       },
       1,
       {"pose 1 of ./data/pose.txt is not a camera pose: its rotation is scaled or sheared"}},
      {"PoseThatIsMirrored",
       [](Dir d) {
         // The rows are orthogonal and of unit length; only the determinant of -1 tells this from
         // a rotation.
         d.write("data/pose.txt", "2\n" + kView0 + "color1.png\n1 0 0 0\n0 1 0 0\n0 0 -1 0\n");
       },
       1,
       {"pose 1 of ./data/pose.txt is not a camera pose: its rotation is mirrored"}},
      {"PosePathIsAFolder",
       [](Dir d) { replace_with_folder(d, "data/pose.txt"); },
       0,
       {"./data/pose.txt: is a directory"},
       "",
       expect_zero_views},
      // Images.
      {"ImageThatIsNotAPng",
       [](Dir d) { d.write("data/color1.png", "just some text\n"); },
       1,
       {"./data/color1.png: cannot read image"}},
      {"ImagesOfTwoSizes",
       [](Dir d) {
         // cv::Mat takes rows first, while the message gives width x height: 24 rows by 32 columns
         // is 32x24.
         cv::imwrite(d.file("data/color1.png"), cv::Mat(24, 32, CV_8UC3, cv::Scalar(9)));
       },
       1,
       {"./data/color1.png: size 32x24 differs from 64x48 of ./data/color0.png"}},
      {"GreyAndSixteenBitImagesAreConverted",
       grey_and_sixteen_bit_views,
       0,
       {},
       "",
       expect_grey_sixteen_bit_and_mean_colors},
      {"ImagePathIsAFolder",
       [](Dir d) { replace_with_folder(d, "data/color0.png"); },
       1,
       {"./data/color0.png: cannot read image"}},
      // Mesh.
      {"EmptyMeshFile",
       [](Dir d) { d.write("data/out.obj", ""); },
       255,
       {"./data/out.obj: has no vertices"},
       "./data/out.obj"},
      {"FaceIndexOutOfRange",
       [](Dir d) {
         // OBJ counts vertices from 1 and the message from 0, so index 4 is reported as vertex 3,
         // one past the last valid 2.
         d.write("data/out.obj", "v 1.5 1.5 0.5\nv 1.6 1.5 0.5\nv 1.5 1.6 0.5\nf 1 2 4\n");
       },
       255,
       {"./data/out.obj: face 0 refers to vertex 3 but there are only 3 vertices"},
       "./data/out.obj"},
      {"NanCoordinateInObj",
       [](Dir d) {
         d.write("data/out.obj", "v 1.5 1.5 0.5\nv nan 1.5 0.5\nv 1.5 1.6 0.5\nf 1 2 3\n");
       },
       255,
       {"./data/out.obj: line 2: vertex 1 has a coordinate that is not finite"},
       "./data/out.obj"},
      {"InfiniteCoordinateInPly",
       [](Dir d) {
         write_config(d, "./data/out.ply");
         Eigen::MatrixXd V(3, 3);
         // The values fill V row by row, so the infinity is the z of vertex 1.
         V << 1.5, 1.5, 0.5, 1.6, 1.5, std::numeric_limits<double>::infinity(), 1.5, 1.6, 0.5;
         const Eigen::MatrixXi F = (Eigen::MatrixXi(1, 3) << 0, 1, 2).finished();
         std::string error;
         // A failed ASSERT leaves only this lambda; the test body looks at HasFatalFailure before
         // it starts the program.
         ASSERT_TRUE(write_colored_ply(d.file("data/out.ply"), V, F, Eigen::MatrixXd::Zero(3, 3), error));
       },
       255,
       {"./data/out.ply: vertex 1 has a coordinate that is not finite"},
       "./data/out.ply"},
      {"PlyWithoutFaces",
       [](Dir d) {
         write_config(d, "./data/out.ply");
         // The vertices are valid and the header agrees with the data, so the lack of faces is the
         // one thing to report.
         d.write("data/out.ply", ascii_ply("1.5 1.5 0.5\n1.6 1.5 0.5\n1.5 1.6 0.5\n", 3, 0, ""));
       },
       255,
       {"./data/out.ply: has no faces"},
       "./data/out.ply"},
      {"UnknownMeshExtension",
       [](Dir d) {
         // The file is written as well, so the refusal is about the extension and not about a
         // missing file.
         write_config(d, "./data/out.stl");
         d.write("data/out.stl", "solid empty\nendsolid empty\n");
       },
       255,
       {"./data/out.stl: unknown mesh format \"stl\""},
       "./data/out.stl"},
      {"MeshPathIsAFolder",
       [](Dir d) { replace_with_folder(d, "data/out.obj"); },
       255,
       {"./data/out.obj: not a regular file"},
       "./data/out.obj"},
      // Configuration and outputs.
      {"ConfigurationWithAGarbageField",
       [](Dir d) {
         d.write("data/init_velunor.txt", "./data/out.obj ./data/pose.txt ./out 1 some 57.6 57.6 32 24\n");
       },
       // The intrinsics after the bad field stay the built-in ones, made for 640 x 480:
       // in these small photographs nothing is seen, and a black mesh is no result.
       1,
       {"./data/init_velunor.txt: field 5 (iter_max_T)", "no view sees any vertex",
        "the intrinsics"},
       "",
       expect_full_progress_and_no_outputs},
      {"ConfigurationOfBinaryGarbage",
       [](Dir d) {
         // The length is given because the bytes hold a NUL, where a plain C string would end.
         // Split at white space, the first token becomes the mesh path, and field 4 is the first
         // that has to be a number.
         d.write("data/init_velunor.txt",
                 std::string("\x89PNG\r\n\x1a\n\x00\x01\x02 \xff\xfe\xfd \x80\x81 ~~~~\n", 25));
       },
       255,
       {"./data/init_velunor.txt: field 4 (iter_max)", "\x89PNG: unknown mesh format"},
       "\x89PNG"},
      {"ConfigurationWithANegativeFocalLength",
       [](Dir d) {
         d.write("data/init_velunor.txt",
                 "./data/out.obj ./data/pose.txt ./out 1 3 57.6 -57.6 32 24\n");
       },
       1,
       {"./data/init_velunor.txt: focal length fy = -57.6 is not positive"},
       "",
       expect_nothing_run},
      {"ConfigurationWithAZeroFocalLength",
       [](Dir d) {
         // Zero reads as a number, so this tests the range check and not the parsing.
         d.write("data/init_velunor.txt",
                 "./data/out.obj ./data/pose.txt ./out 1 3 0 57.6 32 24\n");
       },
       1,
       {"./data/init_velunor.txt: focal length fx = 0 is not positive"},
       "",
       expect_nothing_run},
      {"OutDirUnderARegularFile",
       [](Dir d) {
         // A regular file as parent makes creating the folder fail whatever the permissions are,
         // even for root.
         d.write("blocker", "a file, not a folder\n");
         write_config(d, "./data/out.obj", "./blocker/out");
       },
       1,
       {"cannot create output folder ./blocker/out: "},
       "",
       expect_no_work_and_one_folder_message},
  };
  return table;
}

class BadInput : public testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, EndsWithItsMessageAndStatusWithoutACrash) {
  const BadInputCase& c = GetParam();
  ScratchDir dir;
  write_tiny_scene(dir, smallest_scene());
  // The scene must be written first: spoiling overwrites, replaces or adds to its files.
  c.spoil(dir);
  if (HasFatalFailure()) return;
  const ProgramResult r = run_program(build_path("velunor"), {"--headless"}, dir.path());

  expect_sound_run(r);
  EXPECT_EQ(r.status, c.status) << r.err;
  for (const std::string& message : c.messages)
    EXPECT_NE(r.err.find(message), std::string::npos) << "wanted: " << message << "\ngot:\n" << r.err;
  const auto lines = split_lines(r.out);
  if (!c.failed_mesh.empty()) {
    // back() on an empty vector is undefined, so the test has to stop here if nothing was printed.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "read mesh file:" + c.failed_mesh + " failed!");
  }
  // Runs with status 0 are left out, since they may write the mesh.
  if (c.status != 0) {
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/colored_mesh.ply")))
        << "a failed run left a result behind";
  }
  if (c.check) c.check(dir, r);
}

// Test failures name the case rather than dumping its bytes.
void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

// GoogleTest puts this into the test's name, so each name in the table must be unique and made of
// letters and digits only.
std::string case_name(const testing::TestParamInfo<BadInputCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, testing::ValuesIn(cases()), case_name);

}  // namespace
}  // namespace velunor::test
