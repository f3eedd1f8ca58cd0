// The textured mesh a run writes with --texture, read back as another program would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "helpers/tiny_scene.h"
#include "io/png_file.h"

namespace velunor::test {
namespace {

// What a small OBJ reader keeps of a textured mesh.
struct TexturedObj {
  // Stays empty when the OBJ has no mtllib line. The vectors below keep file order and start at 0.
  std::string mtllib;
  std::vector<std::array<double, 3>> v;
  std::vector<std::array<double, 2>> vt;
  struct Face {
    // Kept as the file writes them, counting from 1, so a lookup in the vectors above has to
    // subtract 1.
    int v[3], vt[3];
    std::string material;
  };
  std::vector<Face> faces;
  std::string problem;  // the first line it could not read
};

// Goes line by line and carries on after a bad one, keeping what it could read. A file that cannot
// be opened gives an empty result with no problem set, so callers also have to check the sizes.
TexturedObj read_textured_obj(const std::string& path) {
  TexturedObj obj;
  std::ifstream in(path);
  // The current material outlives the line: a usemtl holds for the faces after it until the next
  // one.
  std::string line, material;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    // A blank line makes this read fail too, but the text then stored as the problem is empty, so
    // it still counts as none.
    s >> key;
    if (key == "mtllib")
      s >> obj.mtllib;
    else if (key == "v") {
      std::array<double, 3> p{};
      s >> p[0] >> p[1] >> p[2];
      obj.v.push_back(p);
    } else if (key == "vt") {
      std::array<double, 2> t{};
      s >> t[0] >> t[1];
      obj.vt.push_back(t);
    } else if (key == "usemtl")
      s >> material;
    else if (key == "f") {
      TexturedObj::Face f;
      f.material = material;
      for (int k = 0; k < 3; ++k) {
        char slash = 0;
        // Only v/vt corners fit. With 1/1/1 the first corner reads 1/1, the next one starts at the
        // second slash and fails, and its separator stays 0, which marks the line.
        s >> f.v[k] >> slash >> f.vt[k];
        if (slash != '/' && obj.problem.empty()) obj.problem = line;
      }
      obj.faces.push_back(f);
    } else if (!key.empty() && obj.problem.empty())
      obj.problem = line;
    // Catches lines with too few or malformed numbers, such as "v 1 2". Extra words at the end of
    // a line go unnoticed.
    if (s.fail() && obj.problem.empty()) obj.problem = line;
  }
  return obj;
}

// Per material its map_Kd.
std::map<std::string, std::string> read_mtl(const std::string& path) {
  std::map<std::string, std::string> maps;
  std::ifstream in(path);
  std::string line, name;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key == "newmtl") s >> name;
    // The entry is made only here, so a material without a map_Kd is absent from the result and a
    // face using it fails the lookup in the test below.
    if (key == "map_Kd") s >> maps[name];
  }
  return maps;
}

TEST(TextureOutput, EveryFaceTexturedInsideItsPageAndStandardOutputUnchanged) {
  ScratchDir dir;
  TinySceneOptions o;
  o.views = 3;
  write_tiny_scene(dir, o);
  // The run without a texture comes first, as its standard output is the reference for the
  // textured run in the same folder.
  const ProgramResult plain = run_program(build_path("velunor"), {"--headless"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  const ProgramResult run = run_program(
      build_path("velunor"), {"--headless", "--texture", "--texture-size", "256"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, plain.out);
  EXPECT_NE(run.err.find("wrote ./out/textured_mesh.obj"), std::string::npos) << run.err;

  const TexturedObj obj = read_textured_obj(dir.file("out/textured_mesh.obj"));
  EXPECT_EQ(obj.problem, "");
  EXPECT_EQ(obj.mtllib, "textured_mesh.mtl");
  const TexturedObj input = read_textured_obj(dir.file("data/out.obj"));
  ASSERT_EQ(obj.v.size(), input.v.size());
  // So tight a tolerance also demands that the coordinates are written with enough digits, and in
  // the input's vertex order.
  for (std::size_t i = 0; i < obj.v.size(); ++i)
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(obj.v[i][k], input.v[i][k], 1e-12) << "vertex " << i;
  // Two triangles per grid square: a grid of 5 would give 2 * 4 * 4 = 32 faces.
  ASSERT_EQ(obj.faces.size(), static_cast<std::size_t>(2 * (o.grid - 1) * (o.grid - 1)));

  const std::map<std::string, std::string> maps = read_mtl(dir.file("out/textured_mesh.mtl"));
  ASSERT_FALSE(maps.empty());
  std::map<std::string, cv::Size> pages;
  for (const auto& [material, file] : maps) {
    std::string error;
    const cv::Mat page = read_png_bgr(dir.file("out/" + file), error);
    ASSERT_FALSE(page.empty()) << error;
    EXPECT_EQ(page.size(), cv::Size(256, 256)) << file;
    pages[material] = page.size();
  }
  for (std::size_t f = 0; f < obj.faces.size(); ++f) {
    const TexturedObj::Face& face = obj.faces[f];
    // Fatal, unlike the checks on position: a face must name a material whose page was read above.
    ASSERT_EQ(pages.count(face.material), 1u) << "face " << f << " material " << face.material;
    for (int k = 0; k < 3; ++k) {
      ASSERT_GE(face.vt[k], 1);
      ASSERT_LE(face.vt[k], static_cast<int>(obj.vt.size()));
      // The two assertions above keep this index in range; vt 1 is element 0.
      const auto& t = obj.vt[face.vt[k] - 1];
      // Strictly inside, so no corner lies on the page's border or relies on wrapping.
      EXPECT_TRUE(t[0] > 0 && t[0] < 1 && t[1] > 0 && t[1] < 1)
          << "face " << f << " corner " << k << ": " << t[0] << " " << t[1];
    }
  }
}

TEST(TextureOutput, ARunReplacesATexturedSetAndARunWithoutLeavesNoneOfIt) {
  ScratchDir dir;
  write_tiny_scene(dir, smallest_scene());
  // The second run gives the page side alone, which asks for the texture as well.
  for (int k = 0; k < 2; ++k) {
    std::vector<std::string> args = {"--headless", "--texture", "--texture-size", "128"};
    // Takes out "--texture" and leaves "--headless --texture-size 128".
    if (k == 1) args.erase(args.begin() + 1);
    const ProgramResult run = run_program(build_path("velunor"), args, dir.path());
    ASSERT_EQ(run.status, 0) << "run " << k << ": " << run.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("out/textured_mesh_0.png")));
  }
  // Has to come last and in the same folder: the textured files are there from the runs above, so
  // their absence shows that this run removed them.
  const ProgramResult plain = run_program(build_path("velunor"), {"--headless"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const char* name : {"textured_mesh.obj", "textured_mesh.mtl", "textured_mesh_0.png"})
    EXPECT_FALSE(std::filesystem::exists(dir.file(std::string("out/") + name))) << name;
}

TEST(TextureOutput, APageSideThatIsNoPowerOfTwoIsAUsageError) {
  ScratchDir dir;
  write_tiny_scene(dir, smallest_scene());
  // 32 is a power of two and is still refused with the same message, so the side has a lower limit
  // as well; 128 is accepted in the test above.
  for (const char* side : {"1000", "0", "32", "abc"}) {
    const ProgramResult run = run_program(
        build_path("velunor"), {"--headless", "--texture", "--texture-size", side}, dir.path());
    EXPECT_EQ(run.status, 2) << side;
    EXPECT_NE(run.err.find("power of two"), std::string::npos) << side << ": " << run.err;
    EXPECT_EQ(run.out, "") << side;
  }
}

}  // namespace
}  // namespace velunor::test
