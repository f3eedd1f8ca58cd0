/*
 * Writes small OBJ, OFF and PLY files to a scratch directory, reads them with read_triangle_mesh
 * and checks the result. Accepted files must give exact vertices and zero-based triangles in a
 * fixed order; refused ones must give false, a message that begins with the path, and outputs left
 * as they were. Tables of GoodCase and BadCase carry the content, and the file name in a row
 * counts as much as the text, since its extension picks the format. The last test damages valid
 * files from a fixed seed and checks just what must hold for any mesh the reader accepts.
 */
#include "io/mesh_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "helpers/io_fixtures.h"
#include "helpers/test_helpers.h"

namespace velunor {
namespace {

using test::append_le;

// One corner per row, in order around the square. The coordinates are 0 and 1, which float and
// double both hold exactly, so the tests can compare with == even for files that store floats. The
// single-triangle cases take the first three rows.
Eigen::MatrixXd square_vertices() {
  Eigen::MatrixXd V(4, 3);
  V << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0;
  return V;
}

// The fan keeps the polygon's first corner in each triangle: corners 0 1 2 3 give (0, 1, 2) and
// (0, 2, 3). Files that list these two triangles themselves are held to the same matrix, so the
// order of faces counts too.
Eigen::MatrixXi quad_fan() {
  Eigen::MatrixXi F(2, 3);
  F << 0, 1, 2, 0, 2, 3;
  return F;
}

struct ReadResult {
  bool ok = false;
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  std::string error;
};

// Starts from empty outputs, which suits the tests of accepted files. RejectsBadInputWithAReason
// calls the reader itself, as it needs filled outputs and the path.
ReadResult read_text(const test::ScratchDir& dir, const std::string& name,
                     const std::string& content) {
  ReadResult r;
  r.ok = read_triangle_mesh(dir.write(name, content), r.V, r.F, r.error);
  return r;
}

// V and F are the exact expected result, compared without tolerance. F counts from 0 even where
// the content is OBJ, which counts from 1.
struct GoodCase {
  const char* name;
  const char* file;
  std::string content;
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
};

// One quad as raw data: 12 floats (48 bytes), a one-byte count and four 4-byte indices, 65 bytes
// after the header. The truncation cases cut this string at fixed distances, so a change in layout
// moves where their cuts fall.
std::string binary_ply_square() {
  std::string s =
      "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\n"
      "property float y\nproperty float z\nelement face 1\n"
      "property list uchar int vertex_indices\nend_header\n";
  const float xyz[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (const auto& p : xyz)
    for (float c : p) append_le(s, c);
  s.push_back(4);
  for (int i = 0; i < 4; ++i) append_le(s, static_cast<std::int32_t>(i));
  return s;
}

// A binary triangle whose face list has a signed 8-bit count of `count`.
std::string binary_ply_with_list_count(signed char count) {
  std::string s =
      "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
      "property float y\nproperty float z\nelement face 1\n"
      "property list char int vertex_indices\nend_header\n";
  const float xyz[3][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  for (const auto& p : xyz)
    for (float c : p) append_le(s, c);
  // For -1 the byte is 0xFF, which a reader that ignored the sign would take as 255 corners.
  s.push_back(static_cast<char>(count));
  // Three indices follow whatever count says. Count and indices make up the last 1 + 12 = 13
  // bytes, and dropping exactly those gives the case of a file that ends where the count should
  // be.
  for (int i = 0; i < 3; ++i) append_le(s, static_cast<std::int32_t>(i));
  return s;
}

TEST(MeshReader, ReadsEveryFormatAndFanTriangulates) {
  Eigen::MatrixXd V5(5, 3);
  // A pentagon, whose fan from corner 0 has 5 - 2 = 3 triangles.
  V5 << 0, 0, 0, 2, 0, 0, 3, 1, 0, 1, 2, 0, -1, 1, 0;
  Eigen::MatrixXi F5(3, 3);
  F5 << 0, 1, 2, 0, 2, 3, 0, 3, 4;
  // Two separate triangles, for the file that writes -3 -2 -1 after three vertices and again after
  // six. Relative indices count back from the vertices read so far, so the first face is 0 1 2 and
  // the second 3 4 5; resolved at the end of the file, both would be 3 4 5.
  Eigen::MatrixXd V6(6, 3);
  V6 << 0, 0, 0, 1, 0, 0, 1, 1, 0, 5, 5, 5, 6, 5, 5, 6, 6, 5;
  Eigen::MatrixXi F6(2, 3);
  F6 << 0, 1, 2, 3, 4, 5;
  Eigen::MatrixXi F1(1, 3);
  F1 << 0, 1, 2;

  const std::string v4 = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
  // Many rows describe the same square in different ways, so one expected pair serves them. In the
  // mixed row, f 1 -3 -2 4 with four vertices gives 0, 4 - 3 = 1, 4 - 2 = 2 and 3. In the STNOFF
  // row each vertex has eight numbers, position, normal and texture coordinates, of which the
  // first three are kept. Colours such as 2550 or -1e30 fit no byte and still must not make the
  // file fail, as they are dropped.
  const std::vector<GoodCase> cases = {
      {"obj plain quad", "a.obj", v4 + "f 1 2 3 4\n", square_vertices(), quad_fan()},
      {"obj slashes", "b.obj",
       v4 + "vt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nf 1/1/1 2/2/1 3/3/1\nf 1//1 3//1 4//1\n",
       square_vertices(), quad_fan()},
      {"obj tabs between corners", "c.obj", v4 + "f\t1/1\t2/2\t3/3\nf 1/1/1\t3/3/1  4/4/1\n",
       square_vertices(), quad_fan()},
      {"obj negative indices", "d.obj",
       "v 0 0 0\nv 1 0 0\nv 1 1 0\nf -3 -2 -1\nv 5 5 5\nv 6 5 5\nv 6 6 5\nf -3/-3 -2/-2 -1/-1\n",
       V6, F6},
      {"obj mixed absolute and relative", "e.obj", v4 + "f 1 -3 -2 4\n", square_vertices(),
       quad_fan()},
      {"obj comments groups materials lines crlf", "f.obj",
       "# made by hand\r\nmtllib x.mtl\r\no thing\r\ng part\r\nusemtl red\r\ns off\r\n" +
           std::string("v 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nv 0 1 0\r\nl 1 2\r\n") +
           "f 1 2 3 # first\r\nf 1 3 4\r\n",
       square_vertices(), quad_fan()},
      {"off quad", "g.off", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n",
       square_vertices(), quad_fan()},
      {"off pentagon with comment", "h.off",
       "OFF\n# pentagon\n5 1 0\n0 0 0\n2 0 0\n3 1 0\n1 2 0\n-1 1 0\n5 0 1 2 3 4\n", V5, F5},
      {"off counts on the first line", "i.off", "OFF 3 1 0\n0 0 0\n1 0 0\n1 1 0\n3 0 1 2\n",
       square_vertices().topRows(3), F1},
      {"off colours outside a byte and face colours dropped", "h2.off",
       "COFF\n3 1 0\n0 0 0 255 0 0 255\n1 0 0 0 2550 255\n1 1 0 -1e30 0.5 9e99\n"
       "3 0 1 2 1e30 -7 0.25\n",
       square_vertices().topRows(3), F1},
      {"off normals, texture coordinates, comments and counts split", "h3.off",
       "# made by hand\nSTNOFF\n3\n1 0\n0 0 0 0 0 1 0 0 # first\n\n1 0 0 0 0 1 1 0\n"
       "1 1 0 0 0 1 1 1\n3 0 1 2\n",
       square_vertices().topRows(3), F1},
      {"ply ascii", "j.ply",
       "ply\nformat ascii 1.0\ncomment hand made\nelement vertex 4\nproperty float x\n"
       "property float y\nproperty float z\nelement face 2\n"
       "property list uchar int vertex_indices\nend_header\n"
       "0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n",
       square_vertices(), quad_fan()},
      {"ply ascii with colours and uint indices", "k.ply",
       "ply\nformat ascii 1.0\nelement vertex 4\nproperty double x\nproperty double y\n"
       "property double z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
       "element face 1\nproperty list uchar uint vertex_indices\nend_header\n"
       "0 0 0 1 2 3\n1 0 0 4 5 6\n1 1 0 7 8 9\n0 1 0 1 1 1\n4 0 1 2 3\n",
       square_vertices(), quad_fan()},
      {"ply binary quad", "l.ply", binary_ply_square(), square_vertices(), quad_fan()},
      {"ply with an element of no properties", "l2.ply",
       "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
       "property float z\nelement face 2\nproperty list uchar int vertex_indices\n"
       "element note 5\nend_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n",
       square_vertices(), quad_fan()},
  };
  test::ScratchDir dir;
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = read_text(dir, c.file, c.content);
    // Stops the test here, since the matrices of a refused file say nothing; the message then
    // shows why it was refused.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.error, "");
    // The sizes are asserted before the values because Eigen's == needs operands of equal size.
    ASSERT_EQ(r.V.rows(), c.V.rows());
    ASSERT_EQ(r.V.cols(), 3);
    EXPECT_EQ(r.V, c.V);
    ASSERT_EQ(r.F.rows(), c.F.rows());
    ASSERT_EQ(r.F.cols(), 3);
    EXPECT_EQ(r.F, c.F);
  }
}

TEST(MeshReader, CoordinatesKeepFullPrecision) {
  test::ScratchDir dir;
  const ReadResult r = read_text(
      dir, "p.obj", "v 0.1 -1e-7 123456.789012345\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  ASSERT_TRUE(r.ok) << r.error;
  // Exact comparison holds when the text is rounded to the nearest double, as the compiler does
  // with the literal. A detour through float would show: 123456.789012345 would come back as
  // 123456.7890625.
  EXPECT_EQ(r.V(0, 0), 0.1);
  EXPECT_EQ(r.V(0, 1), -1e-7);
  EXPECT_EQ(r.V(0, 2), 123456.789012345);
}

struct BadCase {
  const char* name;
  const char* file;
  std::string content;
  const char* reason;  // part of the expected message; empty when any reason will do
};

// Sound in layout and length, with a NaN as the y of vertex 1, so it can be refused for that value
// alone. As raw bits it doesn't pass through the parsing of number words that the text cases
// exercise.
std::string binary_ply_with_nan() {
  std::string s =
      "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
      "property float y\nproperty float z\nelement face 1\n"
      "property list uchar int vertex_indices\nend_header\n";
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float xyz[3][3] = {{0, 0, 0}, {1, nan, 0}, {1, 1, 0}};
  for (const auto& p : xyz)
    for (float c : p) append_le(s, c);
  s.push_back(3);
  for (int i = 0; i < 3; ++i) append_le(s, static_cast<std::int32_t>(i));
  return s;
}

// Plain OFF text, not binary. The 1e999 is beyond the largest double, about 1.8e308, so it has no
// finite value.
std::string binary_ply_with_inf_in_off() {
  return "OFF\n3 1 0\n0 0 0\n1e999 0 0\n1 1 0\n3 0 1 2\n";
}

TEST(MeshReader, RejectsBadInputWithAReason) {
  const std::string v3 = "v 0 0 0\nv 1 0 0\nv 1 1 0\n";
  // Cut twice below. Without its last 9 bytes, 7 of the 16 index bytes remain: one whole index and
  // part of the second. The first 40 bytes end inside the header, four letters into the first
  // element line.
  const std::string full_ply = binary_ply_square();
  // Most rows break one thing in an otherwise readable file, so that the reason found is the one
  // meant; the misnamed OBJ rows, for instance, hold a valid triangle. 4294967297 is 2^32 + 1 and
  // would turn into the valid index 1 if cut to 32 bits, as its negative would turn into -1. Huge
  // counts in tiny files must be refused by what the file can hold, before memory is set aside for
  // them. The binary OFF string gives its length, 11 + 12 = 23, because it contains NULs.
  const std::vector<BadCase> cases = {
      {"unknown extension", "m.stl", "solid x\nendsolid x\n", "unknown mesh format"},
      {"upper-case extension", "m.OBJ", v3 + "f 1 2 3\n", "unknown mesh format"},
      {"extension not last", "m.obj.bak", v3 + "f 1 2 3\n", "unknown mesh format"},
      {"no extension", "mesh", v3 + "f 1 2 3\n", "unknown mesh format"},
      {"empty obj", "e.obj", "", "has no vertices"},
      {"empty off", "e.off", "", ""},
      {"empty ply", "e.ply", "", ""},
      {"obj without faces", "nf.obj", v3, "has no faces"},
      {"off without faces", "nf.off", "OFF\n3 0 0\n0 0 0\n1 0 0\n1 1 0\n", "has no faces"},
      {"ply without faces", "nf.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
       "property float z\nend_header\n0 0 0\n1 0 0\n1 1 0\n",
       "has no faces"},
      {"obj index too large", "r.obj", v3 + "f 1 2 4\n", ""},
      {"obj index zero", "z.obj", v3 + "f 0 1 2\n", "index 0"},
      {"obj index zero before later vertices", "z2.obj", "v 0 0 0\nf 0 1 2\nv 1 0 0\nv 1 1 0\n",
       "index 0"},
      {"obj relative index before first vertex", "n.obj", v3 + "f -1 -2 -4\n", "relative"},
      {"obj bad corner", "bc.obj", v3 + "f 1 2 x\n", "bad face corner"},
      {"obj index beyond 32 bits after three good ones", "big.obj", v3 + "f 1 2 3 4294967297\n",
       "too large"},
      {"obj relative index beyond 32 bits", "bign.obj", v3 + "f -1 -2 -3 -4294967297\n",
       "relative"},
      {"obj two corners", "two.obj", v3 + "f 1 2\n", "corners"},
      {"obj empty face", "ef.obj", v3 + "f\n", "corners"},
      {"obj short vertex", "sv.obj", "v 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n", ""},
      {"obj nan coordinate", "nan.obj", "v 0 0 0\nv 1 NaN 0\nv 1 1 0\nf 1 2 3\n",
       "line 2: vertex 1 has a coordinate that is not finite"},
      {"obj -inf after a short vertex", "inf.obj", "v 0 0\nv 1 -inf 0\nv 1 1 0\nf 1 2 3\n",
       "not a readable obj file"},
      {"off index too large", "r.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n1 1 0\n3 0 1 3\n", ""},
      {"off two corners", "two.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n1 1 0\n2 0 1\n", ""},
      {"off infinite coordinate", "inf.off", binary_ply_with_inf_in_off(), ""},
      {"off header of 10^12 vertices", "huge.off", "OFF\n1000000000000 1 0\n0 0 0\n", ""},
      {"off face of 10^9 corners", "hugef.off",
       "OFF\n3 1 0\n0 0 0\n1 0 0\n1 1 0\n1000000000 0 1 2\n", ""},
      {"off truncated", "t.off", "OFF\n4 1 0\n0 0 0\n1 0 0\n", "holds only 2"},
      {"off truncated in faces", "tf.off", "OFF\n3 2 0\n0 0 0\n1 0 0\n1 1 0\n3 0 1 2\n",
       "holds only 1"},
      {"off negative corner count", "nc.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n1 1 0\n-3 0 1 2\n",
       "bad corner count"},
      {"off fractional corner count", "fc.off",
       "OFF\n3 1 0\n0 0 0\n1 0 0\n1 1 0\n3.5 0 1 2\n", "bad corner count"},
      {"off fractional index", "fi.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n1 1 0\n3 0 1 1.5\n",
       "bad vertex index"},
      {"off negative index", "ni.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n1 1 0\n3 0 1 -1\n",
       "bad vertex index"},
      {"off index of 10^30", "bi.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n1 1 0\n3 0 1 1e30\n",
       "bad vertex index"},
      {"off negative face count", "nf2.off", "OFF\n3 -1 0\n0 0 0\n1 0 0\n1 1 0\n",
       "bad face count"},
      {"off short vertex", "sv.off", "OFF\n3 1 0\n0 0\n1 0 0\n1 1 0\n3 0 1 2\n",
       "fewer than 3 coordinates"},
      {"off binary", "bin.off", std::string("OFF BINARY\n\0\0\0\3\0\0\0\1\0\0\0\0", 23),
       "binary OFF not supported"},
      {"off homogeneous", "h.off", "4OFF\n3 1 0\n0 0 0 1\n1 0 0 1\n1 1 0 1\n3 0 1 2\n",
       "not supported"},
      {"off wrong keyword", "k.off", "PLY\n3 1 0\n0 0 0\n1 0 0\n1 1 0\n3 0 1 2\n",
       "not an OFF file"},
      {"ply nan coordinate", "nan.ply", binary_ply_with_nan(), "not finite"},
      {"ply ascii inf coordinate", "inf.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
       "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
       "0 0 0\n1 0 0\n1 -Infinity 0\n3 0 1 2\n",
       "vertex 2 has a coordinate that is not finite"},
      {"ply ascii nan in a face list", "nanf.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
       "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
       "0 0 0\n1 0 0\n1 1 0\n3 0 1 nan\n",
       "not a readable ply file"},
      {"ply index too large", "r.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
       "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
       "0 0 0\n1 0 0\n1 1 0\n3 0 1 7\n",
       "refers to vertex 7"},
      {"ply negative index", "neg.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
       "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
       "0 0 0\n1 0 0\n1 1 0\n3 0 1 -7\n",
       "refers to vertex -7, a negative index"},
      {"ply truncated binary", "tr.ply", full_ply.substr(0, full_ply.size() - 9), ""},
      {"ply negative signed list count", "nlc.ply", binary_ply_with_list_count(-1),
       "not a readable ply file"},
      {"ply list count cut off by the end of the file", "clc.ply",
       binary_ply_with_list_count(3).substr(0, binary_ply_with_list_count(3).size() - 13),
       "not a readable ply file"},
      {"ply truncated in header", "th.ply", full_ply.substr(0, 40), ""},
      {"ply header of 10^12 vertices", "hv.ply",
       "ply\nformat binary_little_endian 1.0\nelement vertex 1000000000000\nproperty float x\n"
       "property float y\nproperty float z\nelement face 1\n"
       "property list uchar int vertex_indices\nend_header\n\x01\x02\x03",
       ""},
      {"ply negative count of an element without properties", "nce.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
       "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
       "element extra -90\nend_header\n0 0 0\n1 0 0\n1 1 0\n3 0 1 2\n",
       "bad element count \"-90\""},
      {"ply element count beyond the file", "bc.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
       "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
       "element extra 1000000000000\nend_header\n0 0 0\n1 0 0\n1 1 0\n3 0 1 2\n",
       "exceeds what the file can hold"},
      {"ply element count not a number", "nn.ply",
       "ply\nformat ascii 1.0\nelement vertex 3x\nproperty float x\nproperty float y\n"
       "property float z\nend_header\n0 0 0\n1 0 0\n1 1 0\n",
       "bad element count"},
      {"ply property before element", "pe.ply",
       "ply\nformat ascii 1.0\nproperty float x\nelement vertex 1\nend_header\n0\n",
       "property before any element"},
      {"ply integer coordinates", "ic.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty int x\nproperty int y\n"
       "property int z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
       "0 0 0\n1 0 0\n1 1 0\n3 0 1 2\n",
       "must be float or double"},
      {"ply without coordinates", "nc.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
       "0 0\n1 0\n1 1\n3 0 1 2\n",
       "lacks x, y or z"},
      {"ply 32-bit list counts", "lc.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
       "property float z\nelement face 1\nproperty list int int vertex_indices\nend_header\n"
       "0 0 0\n1 0 0\n1 1 0\n2000000000 0 1 2\n",
       "list count type"},
      {"ply halfedge element", "he.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
       "property float z\nelement halfedge 1\nproperty float source\nend_header\n"
       "0 0 0\n1 0 0\n1 1 0\n0\n",
       "halfedge"},
      {"ply unknown type", "ut.ply",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float128 x\nend_header\n0\n",
       "unknown type"},
      {"ply without end_header", "eh.ply",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n", "end_header"},
      {"not a mesh", "text.ply", "hello world\n", ""},
  };
  test::ScratchDir dir;
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with values that no row of the table contains as a whole mesh, so that a reader that
    // cleared, resized or partly wrote its outputs before failing would be noticed below.
    ReadResult r;
    r.V = Eigen::MatrixXd::Constant(2, 3, 7.0);
    r.F = Eigen::MatrixXi::Constant(1, 3, 1);
    const std::string path = dir.write(c.file, c.content);
    r.ok = read_triangle_mesh(path, r.V, r.F, r.error);
    EXPECT_FALSE(r.ok);
    // A search backwards from position 0 can match only at position 0, so this tests that the
    // message starts with the path and a colon. The next check asks for at least one character
    // after that prefix.
    EXPECT_EQ(r.error.rfind(path + ": ", 0), 0u) << r.error;
    EXPECT_GT(r.error.size(), path.size() + 2);
    // An empty reason is found at position 0 and so passes with any message.
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
    // Outputs untouched on failure.
    EXPECT_EQ(r.V, Eigen::MatrixXd::Constant(2, 3, 7.0));
    EXPECT_EQ(r.F, Eigen::MatrixXi::Constant(1, 3, 1));
  }
}

TEST(MeshReader, MissingFileAndDirectoryFail) {
  test::ScratchDir dir;
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  std::string error;
  EXPECT_FALSE(read_triangle_mesh(dir.file("absent.obj"), V, F, error));
  EXPECT_NE(error.find("absent.obj: no such file"), std::string::npos) << error;
  // The directory has a known extension, so its name can't be what gets it refused.
  std::filesystem::create_directory(dir.file("folder.ply"));
  EXPECT_FALSE(read_triangle_mesh(dir.file("folder.ply"), V, F, error));
  EXPECT_NE(error.find("folder.ply: not a regular file"), std::string::npos) << error;
}

// Random bytes and randomly damaged valid files must fail or succeed cleanly; whatever
// succeeds must satisfy the reader's promises.
TEST(MeshReader, SurvivesDamagedFiles) {
  // A new seed changes how seeds and kinds of damage pair up below: their number must not be a
  // multiple of 3.
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1/1 2/2 3/3 4/4\nf -1 -2 -3\n"},
      {"off", "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n"},
      {"ply", binary_ply_square()},
      {"ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
       "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
       "0 0 0\n1 0 0\n1 1 0\n3 0 1 2\n"},
  };
  std::mt19937 rng(12345);
  test::ScratchDir dir;
  int n_ok = 0;
  for (int trial = 0; trial < 600; ++trial) {
    // Four seeds and three modes have no common factor, so the two remainders run through all 12
    // pairs, 600 / 12 = 50 trials each. With three or six seeds each seed would meet a single
    // mode.
    const auto& seed = seeds[trial % seeds.size()];
    std::string bytes = seed.second;
    const int mode = trial % 3;
    if (mode == 0) {  // flip some bytes
      // Up to three bytes change: the places may coincide, and a drawn byte may equal the old one.
      for (int k = 0; k < 3; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng() % 256);
    } else if (mode == 1) {  // cut short
      // The new length is 0 to size - 1, so at least one byte goes and the file may end up empty.
      bytes.resize(rng() % bytes.size());
    } else {  // replace a digit with a long run of digits
      // Puts 1 to 15 nines in front of the first digit at or after a random place; the digit
      // itself stays. The vertex count 4 can become 9994 this way, far more than the file holds,
      // and a longer run passes the 32-bit range. With no digit after that place the file is
      // written unchanged.
      const std::size_t at = bytes.find_first_of("0123456789", rng() % bytes.size());
      if (at != std::string::npos) bytes.insert(at, std::string(1 + rng() % 15, '9'));
    }
    const std::string path = dir.write("fuzz." + seed.first, bytes);
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    std::string error;
    if (read_triangle_mesh(path, V, F, error)) {
      ++n_ok;
      ASSERT_EQ(V.cols(), 3);
      ASSERT_EQ(F.cols(), 3);
      // The row counts come first because minCoeff and maxCoeff need a matrix that isn't empty.
      // The checks after them state what users of the mesh rely on: finite coordinates, and face
      // indices from 0 to V.rows() - 1, so that they can be used to look up rows of V.
      ASSERT_GT(V.rows(), 0);
      ASSERT_GT(F.rows(), 0);
      ASSERT_TRUE(V.allFinite());
      ASSERT_GE(F.minCoeff(), 0);
      ASSERT_LT(F.maxCoeff(), V.rows());
    } else {
      // Which message a damaged file gets depends on the damage, so it only has to be there.
      ASSERT_FALSE(error.empty());
    }
  }
  // Some damage (e.g. to a coordinate digit) leaves a readable mesh.
  EXPECT_GT(n_ok, 0);
}

}  // namespace
}  // namespace velunor
