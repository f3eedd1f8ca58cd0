/*
 * Checks the coloured PLY writer from three sides: its bytes against a layout worked out by hand,
 * its files through the readers of this program, CGAL and Open3D, and its error messages. The
 * tests write small matrices of vertices, faces and colours into a scratch folder. The offsets
 * rest on packed little-endian records: 27 bytes a vertex, 28 with the seen flag, and 13 a face.
 */
#include "io/ply_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "helpers/io_fixtures.h"
#include "helpers/reference_mesh_reader.h"
#include "helpers/run_program.h"
#include "helpers/test_helpers.h"
#include "io/mesh_reader.h"
#include "io/ply_header.h"

namespace velunor {
namespace {

// Compared byte for byte, so the property order, the types and the counts of 5 vertices and 3
// faces must fit the matrices of the first test.
const char* kHeader =
    "ply\nformat binary_little_endian 1.0\nelement vertex 5\nproperty double x\n"
    "property double y\nproperty double z\nproperty uchar red\nproperty uchar green\n"
    "property uchar blue\nelement face 3\nproperty list uchar int vertex_indices\nend_header\n";

TEST(PlyWriter, ReadsBackExactlyWithColorBytes) {
  Eigen::MatrixXd V(5, 3);
  // Values that a detour through float or short decimal text would spoil: 1e300 overflows a float,
  // nextafter(1, 2) differs from 1 in the last bit, and -0.0 differs from 0.0 in its sign bit.
  V << 0.1, -2.5, 1e-9, 1.0 / 3.0, 4, 5, 6, 7, 8, -0.0, 1e300, 9, 10, 11, std::nextafter(1.0, 2.0);
  Eigen::MatrixXi F(3, 3);
  F << 0, 1, 2, 2, 3, 4, 4, 1, 0;
  Eigen::MatrixXd C(5, 3);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Colours are clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and then 128, -0.2
  // gives 0, 1.3 gives 255, 0.998 gives 254.49 and then 254. NaN has to come out as 0.
  C << 0, 0.5, 1, -0.2, 1.3, 0.502, 128.0 / 255, 0.001, 0.998, nan, 1, 0, 0.25, 0.75, 0.5;
  const unsigned char expected[5][3] = {
      {0, 128, 255}, {0, 255, 128}, {128, 0, 254}, {0, 255, 0}, {64, 191, 128}};

  test::ScratchDir dir;
  const std::string path = dir.file("mesh.ply");
  std::string error;
  ASSERT_TRUE(write_colored_ply(path, V, F, C, error)) << error;

  const std::string bytes = test::read_file(path);
  const std::string header = kHeader;
  ASSERT_EQ(bytes.substr(0, header.size()), header);
  // 5 vertices of 27 bytes and 3 faces of 13 make a body of 174 bytes. Equality rules out padding
  // and trailing data, and keeps the reads below inside the string.
  ASSERT_EQ(bytes.size(), header.size() + 5 * (24 + 3) + 3 * (1 + 12));
  for (int i = 0; i < 5; ++i) {
    const std::size_t at = header.size() + i * 27;
    for (int k = 0; k < 3; ++k) {
      const double x = test::read_le<double>(bytes, at + 8 * k);
      // Bits are compared because == takes -0.0 and 0.0 as equal.
      EXPECT_EQ(std::memcmp(&x, &V(i, k), sizeof x), 0) << i << " " << k;
      EXPECT_EQ(static_cast<unsigned char>(bytes[at + 24 + k]), expected[i][k]) << i << " " << k;
    }
  }
  const std::size_t faces_at = header.size() + 5 * 27;
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(bytes[faces_at + 13 * f], 3);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(test::read_le<std::int32_t>(bytes, faces_at + 13 * f + 1 + 4 * k), F(f, k));
  }

  Eigen::MatrixXd V_back;
  Eigen::MatrixXi F_back;
  ASSERT_TRUE(read_triangle_mesh(path, V_back, F_back, error)) << error;
  EXPECT_EQ(V_back, V);
  EXPECT_EQ(F_back, F);
}

// The seen flag is one more uchar after blue; readers that know nothing of it (our own and
// CGAL's behind read_triangle_mesh) still read the mesh, and the header lays it out.
TEST(PlyWriter, SeenFlagFollowsBlueAndReadersStillReadTheMesh) {
  Eigen::MatrixXd V(4, 3);
  V << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0.5, 0.5, 1;
  Eigen::MatrixXi F(2, 3);
  F << 0, 1, 2, 1, 3, 2;
  Eigen::MatrixXd C(4, 3);
  C << 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0;
  const VertexFlags seen = {true, false, true, false};
  test::ScratchDir dir;
  const std::string path = dir.file("seen.ply");
  std::string error;
  ASSERT_TRUE(write_colored_ply(path, V, F, C, seen, error)) << error;

  const std::string bytes = test::read_file(path);
  PlyHeader header;
  ASSERT_TRUE(read_ply_header(bytes, bytes.size(), header, error)) << error;
  ASSERT_EQ(header.format, PlyFormat::kBinaryLittleEndian);
  ASSERT_EQ(header.elements.size(), 2u);
  const std::vector<PlyProperty>& props = header.elements[0].properties;
  ASSERT_EQ(props.size(), 7u);
  EXPECT_EQ(props[5].name, "blue");
  EXPECT_EQ(props[6].name, "seen");
  EXPECT_EQ(props[6].type, PlyScalar::kUint8);
  // The flag adds one byte a vertex: 4 * 28 + 2 * 13 = 138 bytes after the header.
  ASSERT_EQ(bytes.size(), header.body_offset + 4 * (24 + 4) + 2 * (1 + 12));
  for (int i = 0; i < 4; ++i) {
    const std::size_t at = header.body_offset + i * 28;
    EXPECT_EQ(static_cast<unsigned char>(bytes[at + 24 + 2]), C(i, 2) * 255) << i;
    EXPECT_EQ(bytes[at + 27], seen[i] ? 1 : 0) << i;
  }

  Eigen::MatrixXd V_back;
  Eigen::MatrixXi F_back;
  ASSERT_TRUE(read_triangle_mesh(path, V_back, F_back, error)) << error;
  EXPECT_EQ(V_back, V);
  EXPECT_EQ(F_back, F);
  // CGAL's own PLY reader skips the property it does not know.
  ASSERT_TRUE(test::read_triangle_mesh_reference(path, V_back, F_back, error)) << error;
  EXPECT_EQ(V_back, V);
  EXPECT_EQ(F_back, F);

  // A flag list of the wrong length is refused, naming the file.
  EXPECT_FALSE(write_colored_ply(path, V, F, C, VertexFlags(3, true), error));
  EXPECT_NE(error.find(path), std::string::npos);
}

// Another program's reader (Open3D, through Debian's python3-open3d) reads the mesh, its
// colours and the seen flag as a vertex attribute of its own.
TEST(PlyWriter, Open3dReadsColoursAndSeenFlag) {
  // A fixed path, because the Debian package installs its module for the system's interpreter, and
  // another python3 found first on the PATH might not see it.
  const char* python = "/usr/bin/python3";
  Eigen::MatrixXd V(4, 3);
  V << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0.5, 0.5, 1;
  Eigen::MatrixXi F(2, 3);
  F << 0, 1, 2, 1, 3, 2;
  Eigen::MatrixXd C(4, 3);
  C << 1, 0, 0, 0, 1, 0, 0, 0, 1, 0.2, 0.4, 0.6;
  const VertexFlags seen = {true, false, false, true};
  test::ScratchDir dir;
  const std::string path = dir.file("seen.ply");
  std::string error;
  ASSERT_TRUE(write_colored_ply(path, V, F, C, seen, error)) << error;
  // The file is read twice: the triangle mesh gives colours as fractions, which are scaled back to
  // bytes (0.2 to 51), and the tensor point cloud gives the seen property by name.
  const std::string script =
      "import open3d as o3d, numpy as np, sys\n"
      "m = o3d.io.read_triangle_mesh(sys.argv[1])\n"
      "p = o3d.t.io.read_point_cloud(sys.argv[1])\n"
      "print(len(m.vertices), len(m.triangles))\n"
      "print(' '.join(str(int(round(x * 255))) for x in np.asarray(m.vertex_colors).ravel()))\n"
      "print(' '.join(str(int(x)) for x in p.point['seen'].numpy().ravel()))\n";
  const test::ProgramResult r = test::run_program(python, {"-c", script, path}, dir.path());
  // An absent module skips the test; a nonzero status for another reason fails it and shows the
  // script's error output.
  if (r.status != 0 && r.err.find("No module named 'open3d'") != std::string::npos)
    GTEST_SKIP() << "python3-open3d is not installed (scripts/setup.sh installs it)";
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "4 2\n255 0 0 0 255 0 0 0 255 51 102 153\n1 0 0 1\n") << r.err;
}

TEST(PlyWriter, FailuresNameThePath) {
  Eigen::MatrixXd V = Eigen::MatrixXd::Zero(3, 3);
  Eigen::MatrixXi F(1, 3);
  F << 0, 1, 2;
  Eigen::MatrixXd C = Eigen::MatrixXd::Zero(3, 3);
  test::ScratchDir dir;
  std::string error;

  const std::string unwritable = dir.file("missing/folder/mesh.ply");
  EXPECT_FALSE(write_colored_ply(unwritable, V, F, C, error));
  // rfind from position 0 can match at the start alone, so the message must begin with the path.
  EXPECT_EQ(error.rfind(unwritable + ": ", 0), 0u) << error;

  EXPECT_FALSE(write_colored_ply(dir.path(), V, F, C, error));
  EXPECT_EQ(error.rfind(dir.path() + ": ", 0), 0u) << error;

  const std::string path = dir.file("bad.ply");
  EXPECT_FALSE(write_colored_ply(path, V, F, Eigen::MatrixXd::Zero(2, 3), error));
  EXPECT_NE(error.find(path), std::string::npos);
  Eigen::MatrixXi F_bad(1, 3);
  // With three vertices the valid indices are 0 to 2, so 3 is the first one past the end.
  F_bad << 0, 1, 3;
  EXPECT_FALSE(write_colored_ply(path, V, F_bad, C, error));
  EXPECT_NE(error.find("out of range"), std::string::npos);
}

}  // namespace
}  // namespace velunor
