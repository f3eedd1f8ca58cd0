// The in-memory mesh readers against the stream-based reference reader they replaced: the
// same verdict, the same message and the same mesh, bit for bit, on the fuzz seeds, the
// repository's meshes, hand-made edge cases and many damaged copies of them all.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "helpers/io_fixtures.h"
#include "helpers/reference_mesh_reader.h"
#include "helpers/test_helpers.h"
#include "io/mesh_reader.h"

namespace velunor {
namespace {

// A mesh file held in memory, so that it can be damaged before it is saved. The extension selects
// the format when the bytes are written out; the bytes may hold NULs and need not form a valid
// mesh. The name serves the sort in fuzz_inputs and the failure trace.
struct Sample {
  std::string name;
  std::string extension;
  std::string bytes;
};

// What one reader gave back. Each comparison makes two fresh ones, so both readers start from
// empty matrices and an empty message, and nothing left from an earlier sample can pass for a
// result.
struct Outcome {
  bool ok = false;
  std::string error;
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
};

// Compares both readers on `bytes` saved as `file`; returns whether the file was accepted.
bool expect_same_reading(const test::ScratchDir& dir, const std::string& file,
                         const std::string& bytes) {
  // Both readers get this one path, since the messages are compared whole and name the file.
  const std::string path = dir.write(file, bytes);
  Outcome fast, reference;
  fast.ok = read_triangle_mesh(path, fast.V, fast.F, fast.error);
  reference.ok =
      test::read_triangle_mesh_reference(path, reference.V, reference.F, reference.error);
  // Expectations rather than assertions: an ASSERT macro returns without a value, which a function
  // returning bool doesn't allow. The code therefore runs on after a mismatch, and the sizes are
  // tested again below before any data is compared.
  EXPECT_EQ(fast.ok, reference.ok) << "fast: " << fast.error << "\nreference: " << reference.error;
  EXPECT_EQ(fast.error, reference.error);
  if (fast.ok && reference.ok) {
    EXPECT_EQ(fast.V.rows(), reference.V.rows());
    EXPECT_EQ(fast.F.rows(), reference.F.rows());
    // The byte count comes from fast.V, so with fewer rows in reference.V the memcmp would read
    // past its end. Comparing bytes tells -0.0 from 0.0, which == would take as equal.
    if (fast.V.rows() == reference.V.rows()) {
      // Bit for bit, -0.0 included.
      EXPECT_EQ(std::memcmp(fast.V.data(), reference.V.data(),
                            sizeof(double) * static_cast<std::size_t>(fast.V.size())),
                0);
    }
    if (fast.F.rows() == reference.F.rows()) {
      EXPECT_EQ(fast.F, reference.F);
    }
  }
  return fast.ok;
}

// The inputs of a mesh_reader_fuzz corpus folder.
std::vector<Sample> fuzz_inputs(const std::filesystem::path& folder) {
  std::vector<Sample> seeds;
  // Indexed by the first byte modulo 3, so the order is part of what a corpus file means: the byte
  // 'p' (112) gives 112 % 3 = 1, off. The cast to unsigned char matters above 127: 0xFF gives 255
  // % 3 = 0, while a signed char would give -1 and index before the table.
  static const char* const kExtensions[] = {"obj", "off", "ply"};
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string bytes = test::read_file(entry.path().string());
    // An empty file has no first byte to pick a format, and bytes[0] and substr(1) below rely on
    // one.
    if (bytes.empty()) continue;
    // The fuzz target's first byte picks the format.
    seeds.push_back({entry.path().filename().string(),
                     kExtensions[static_cast<unsigned char>(bytes[0]) % 3], bytes.substr(1)});
  }
  // Directory order differs between file systems; the damaged copies must not.
  std::sort(seeds.begin(), seeds.end(),
            [](const Sample& a, const Sample& b) { return a.name < b.name; });
  return seeds;
}

// Adding or renaming a seed also changes the damage done to the samples after it, because
// SameVerdictsOnDamagedFiles draws from a single generator across the whole list.
std::vector<Sample> fuzz_seeds() {
  return fuzz_inputs(std::filesystem::path(VELUNOR_SOURCE_DIR) /
                     "tests/fuzz/corpus/mesh_reader_fuzz");
}

// Both property strings must bring their own line ends, since the next keyword is appended
// straight after them. Headers with extra elements or CRLF don't fit this shape and are written
// out by hand below.
std::string ply_header(const std::string& format, int n_vertices, const std::string& vertex_props,
                       int n_faces, const std::string& face_props) {
  return "ply\nformat " + format + " 1.0\nelement vertex " + std::to_string(n_vertices) + "\n" +
         vertex_props + "element face " + std::to_string(n_faces) + "\n" + face_props +
         "end_header\n";
}

// Edge cases of number text, index lists and header layout.
std::vector<Sample> hand_cases() {
  const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
  const std::string dxyz = "property double x\nproperty double y\nproperty double z\n";
  const std::string faces = "property list uchar int vertex_indices\n";
  std::string be =
      ply_header("binary_big_endian", 3, dxyz, 1, "property list short uint vertex_index\n");
  for (double c : {0.0, 0.0, 0.0, 1.0, -0.0, 0.0, 1.0, 1.0, 1e-310}) {
    std::string raw;
    // append_le puts the low byte first, so appending raw backwards gives big-endian order; raw
    // must start empty for each value. Among the nine coordinates, -0.0 and 1e-310, which is below
    // the smallest normal double, show whether the exact bits survive.
    test::append_le(raw, c);
    be.append(raw.rbegin(), raw.rend());
  }
  // The count 3 in two bytes, then the indices 2, 1 and 0 in four bytes each, as the header
  // declares. The explicit lengths are needed because a string built from the bare literal would
  // end at its first NUL.
  be += std::string("\0\3", 2) + std::string("\0\0\0\2\0\0\0\1\0\0\0\0", 12);
  // No verdict is stated: a case only has to make both readers agree, whether they accept or
  // refuse it. Several values sit just past a limit: 259 as a uchar count would become 3 if cut to
  // eight bits, 1e39 is above the largest float (about 3.4e38) and 1e999 above the largest double.
  // Others can be split in more than one way, such as 1.2.3 4, which may be taken as 1.2, .3 and
  // 4.
  return {
      {"obj number forms", "obj",
       "v +1 -2 .5\nv 1.2.3 4\nv 007 1e2 1E-2\nv 1e-400 -0 5.\nf 1 2 3 4\n"},
      {"obj short exponent", "obj", "v 1e 2 3\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
      {"obj two coordinates", "obj", "v 1 2\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
      {"obj infinite", "obj", "v 1e999 2 3\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
      {"obj hex and inf words", "obj", "v 0x1p3 2 3\nv inf 0 0\nv 0 1 0\nf 1 2 3\n"},
      {"obj nan words", "obj", "v 0 0 0\nv 1 -NAN 0\nv 0 1 nan\nf 1 2 3\n"},
      {"obj nan after a bad corner", "obj", "v nan 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 x\n"},
      {"ply ascii inf and nan words", "ply",
       ply_header("ascii", 3, xyz, 1, faces) + "0 0 0\n1 +inf 0\n0 1 nan\n3 0 1 2\n"},
      {"ply ascii nan in a face", "ply",
       ply_header("ascii", 3, xyz, 1, faces) + "0 0 0\n1 0 0\n0 1 0\n3 0 nan 2\n"},
      {"obj index one past", "obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n"},
      {"obj index two past", "obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 5\n"},
      {"obj later vertex", "obj", "v 0 0 0\nf 1 2 3\nv 1 0 0\nv 0 1 0\n"},
      {"obj bad vertex before bad corner", "obj", "v a b c\nv 1 0 0\nv 0 1 0\nf 1 2 x\n"},
      {"obj signs in corners", "obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf +1 2/+2 -1//3\n"},
      {"obj v without space and vt only", "obj",
       "v1 0 0\nvt 0 0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
      {"obj crlf and tabs", "obj", "v\t0 0 0\r\nv 1\v0 0\r\nv 0 1 0\r\nf 1 2 3\r\n"},
      {"ply ascii signs and spacing", "ply",
       ply_header("ascii", 3, xyz, 1, faces) + "+0 -0 .5\n1e0\n0 0\n\n0 1 0 3 0 +1 2\n"},
      {"ply ascii byte count beyond a byte", "ply",
       ply_header("ascii", 3, xyz, 1, faces) + "0 0 0\n1 0 0\n0 1 0\n259 0 1 2\n"},
      {"ply ascii negative char count", "ply",
       ply_header("ascii", 3, xyz, 1, "property list char int vertex_indices\n") +
           "0 0 0\n1 0 0\n0 1 0\n-1 0 1 2\n"},
      {"ply ascii uchar indices", "ply",
       ply_header("ascii", 3, xyz, 1, "property list uchar uchar vertex_indices\n") +
           "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
      {"ply ascii float overflow", "ply",
       ply_header("ascii", 3, xyz, 1, faces) + "0 0 0\n1e39 0 0\n0 1 0\n3 0 1 2\n"},
      {"ply ascii float underflow", "ply",
       ply_header("ascii", 3, xyz, 1, faces) + "0 0 0\n1e-50 0 0\n0 1 0\n3 0 1 2\n"},
      {"ply ascii extra element and face colours", "ply",
       "ply\nformat ascii 1.0\nelement vertex 3\n" + xyz +
           "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 1\n"
           "property list uchar uint vertex_indices\nproperty uchar red\nproperty uchar green\n"
           "property uchar blue\nelement note 2\nproperty list ushort float w\nend_header\n"
           "0 0 0 1 2 3\n1 0 0 4 5 6\n0 1 0 7 8 9\n3 2 1 0 9 9 9\n2 0.5 0.25\n0\n"},
      {"ply vertex_index after other lists", "ply",
       ply_header(
           "ascii", 3, xyz, 1,
           "property list uchar float vertex_indices\nproperty list uchar int vertex_index\n") +
           "0 0 0\n1 0 0\n0 1 0\n3 0.5 1 2 3 0 1 2\n"},
      {"ply no index list", "ply",
       ply_header("ascii", 3, xyz, 1, "property list uchar int corners\n") +
           "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
      {"ply empty header line", "ply",
       "ply\nformat ascii 1.0\nelement vertex 3\n\n" + xyz + "element face 1\n" + faces +
           "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
      {"ply comment before format", "ply",
       "ply\ncomment x\nformat ascii 1.0\nelement vertex 3\n" + xyz + "element face 1\n" + faces +
           "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
      {"ply property without name", "ply",
       "ply\nformat ascii 1.0\nelement vertex 3\n" + xyz + "property float\nelement face 1\n" +
           faces + "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
      {"ply crlf header", "ply",
       "ply\r\nformat ascii 1.0\r\nelement vertex 3\r\nproperty float x\r\nproperty float y\r\n"
       "property float z\r\nelement face 1\r\nproperty list uchar int vertex_indices\r\n"
       "end_header\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n3 0 1 2\r\n"},
      {"ply big endian doubles", "ply", be},
      {"ply vertices and faces names, y before x", "ply",
       "ply\nformat ascii 1.0\nelement vertices 3\nproperty float y\nproperty double x\n"
       "property float z\nelement faces 1\nproperty list uchar int vertex_indices\nend_header\n"
       "1 2 3\n4 5 6\n7 8 9\n3 0 1 2\n"},
      {"ply trailing bytes", "ply",
       ply_header("ascii", 3, xyz, 1, faces) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\ngarbage\n"},
      {"ply value ends the file", "ply",
       ply_header("ascii", 3, xyz, 1, faces) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2"},
      {"ply one value short", "ply",
       ply_header("ascii", 3, xyz, 1, faces) + "0 0 0\n1 0 0\n0 1 0\n3 0 1"},
  };
}

// A random mesh as OBJ text, and as ASCII and binary PLY.
std::vector<Sample> random_meshes() {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> coordinate(-3.0, 3.0);
  const int n = 200, m = 150;
  Eigen::MatrixXd V(n, 3);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) V(i, k) = coordinate(rng);
  std::vector<std::vector<int>> polygons;
  for (int f = 0; f < m; ++f) {
    // Three to six corners, which fits the one-byte list count written below. They are drawn
    // independently, so a polygon may name a vertex twice.
    std::vector<int> p(3 + rng() % 4);
    for (int& i : p) i = static_cast<int>(rng() % n);
    polygons.push_back(p);
  }
  std::string obj, ply_ascii;
  char number[64];
  for (int i = 0; i < n; ++i) {
    obj += "v";
    for (int k = 0; k < 3; ++k) {
      // Shortest, full and fixed forms, as exporters write them.
      const char* form = i % 3 == 0 ? " %.17g" : i % 3 == 1 ? " %g" : " %.6f";
      // Each form begins with a space to part the numbers after the v; the PLY line has no keyword
      // and skips it with number + 1. The ASCII PLY declares these texts as float, so the readers
      // must also round 17-digit decimals to float alike.
      std::snprintf(number, sizeof number, form, V(i, k));
      obj += number;
      ply_ascii += number + 1;
      ply_ascii += k < 2 ? " " : "\n";
    }
    obj += "\n";
  }
  std::string ply_binary;
  // Vertices precede faces, as in the header, and take four bytes each to match property float:
  // 200 * 3 * 4 = 2400 bytes.
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) test::append_le(ply_binary, static_cast<float>(V(i, k)));
  for (std::size_t f = 0; f < polygons.size(); ++f) {
    obj += "f";
    ply_ascii += std::to_string(polygons[f].size());
    ply_binary.push_back(static_cast<char>(polygons[f].size()));
    // Odd faces are absolute, even ones relative. With all n = 200 vertices written before the
    // first face, index 199 becomes 200 or -1, and index 0 becomes 1 or -200. A face placed among
    // the vertices would make i - n mean another vertex.
    for (int i : polygons[f]) {
      // Absolute and relative corners, with texture and normal indices now and then.
      obj += f % 2 ? " " + std::to_string(i + 1) + "/1/1" : " " + std::to_string(i - n);
      ply_ascii += " " + std::to_string(i);
      test::append_le(ply_binary, static_cast<std::int32_t>(i));
    }
    obj += "\n";
    ply_ascii += "\n";
  }
  const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
  const std::string faces = "property list uchar int vertex_indices\n";
  return {{"random obj", "obj", obj},
          {"random ascii ply", "ply", ply_header("ascii", n, xyz, m, faces) + ply_ascii},
          {"random binary ply", "ply",
           ply_header("binary_little_endian", n, xyz, m, faces) + ply_binary}};
}

TEST(MeshReaderReference, SameMeshesAndMessagesOnSeedsAndEdgeCases) {
  std::vector<Sample> samples = fuzz_seeds();
  ASSERT_GE(samples.size(), 10u);
  for (const Sample& s : hand_cases()) samples.push_back(s);
  for (const Sample& s : random_meshes()) samples.push_back(s);
  samples.push_back(
      {"demo mesh", "obj", test::read_file(std::string(VELUNOR_SOURCE_DIR) + "/data/out.obj")});
  // Looks at the demo mesh just added, so it must directly follow that push. An empty sample would
  // merely be refused by both readers and count as agreement.
  ASSERT_FALSE(samples.back().bytes.empty());
  test::ScratchDir dir;
  int n_ok = 0;
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    n_ok += expect_same_reading(dir, "mesh." + s.extension, s.bytes);
  }
  // Both verdicts occur, so the comparison covers meshes as well as messages.
  EXPECT_GT(n_ok, 10);
  EXPECT_LT(n_ok, static_cast<int>(samples.size()));
}

// A corpus a fuzzing run grew (scripts/run_fuzzers.sh keeps it in
// build-fuzz/fuzz/mesh_reader_fuzz/corpus), named by VELUNOR_MESH_CORPUS; nothing without it.
TEST(MeshReaderReference, SameOnAGrownFuzzCorpus) {
  const char* folder = std::getenv("VELUNOR_MESH_CORPUS");
  // Has to come before fuzz_inputs, as a path can't be built from a null pointer. GTEST_SKIP
  // returns from the test.
  if (!folder) GTEST_SKIP() << "VELUNOR_MESH_CORPUS names no folder";
  const std::vector<Sample> samples = fuzz_inputs(folder);
  EXPECT_FALSE(samples.empty()) << folder;
  test::ScratchDir dir;
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    expect_same_reading(dir, "grown." + s.extension, s.bytes);
  }
  std::fprintf(stderr, "compared %zu inputs of %s\n", samples.size(), folder);
}

// Damaged copies: characters that matter to numbers, indices and headers swapped in,
// deleted, inserted, lines cut short or repeated.
TEST(MeshReaderReference, SameVerdictsOnDamagedFiles) {
  std::vector<Sample> samples = fuzz_seeds();
  for (const Sample& s : hand_cases()) samples.push_back(s);
  // The \xff stands last because a hexadecimal escape takes in every hex digit that follows it.
  const std::string alphabet = "0123456789 +-.eE/#\n\r\tvfx\xff";
  std::mt19937 rng(7);
  test::ScratchDir dir;
  int n_ok = 0, n_total = 0;
  for (const Sample& s : samples) {
    for (int trial = 0; trial < 150; ++trial) {
      std::string bytes = s.bytes;
      const int edits = 1 + static_cast<int>(rng() % 3);
      // An earlier edit can leave nothing, for example a cut at position 0, and the modulo by the
      // size would then divide by zero.
      for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const std::size_t at = rng() % bytes.size();
        switch (rng() % 5) {
          case 0:
            bytes[at] = alphabet[rng() % alphabet.size()];
            break;
          case 1:
            bytes.erase(at, 1);
            break;
          case 2:
            bytes.insert(at, 1, alphabet[rng() % alphabet.size()]);
            break;
          case 3:
            bytes.resize(at);
            break;
          default: {
            // Repeats the line around at. In "ab\ncd\n" with at = 3, begin is 2, start 3 and end
            // 5, so "cd\n" is inserted at 3 and the line stands twice. If at is itself a line end,
            // start is at + 1 and the length 0, so nothing changes; nor does it for a last line
            // without a line end.
            const std::size_t begin = bytes.rfind('\n', at);
            const std::size_t start = begin == std::string::npos ? 0 : begin + 1;
            const std::size_t end = bytes.find('\n', at);
            if (end != std::string::npos) bytes.insert(start, bytes.substr(start, end - start + 1));
          }
        }
      }
      SCOPED_TRACE(s.name + " trial " + std::to_string(trial));
      n_ok += expect_same_reading(dir, "damaged." + s.extension, bytes);
      ++n_total;
      // The helper's expectations don't stop the loop, so without this one difference could be
      // reported again for many of the following trials.
      if (HasFailure()) return;
    }
  }
  // More than one copy in twenty must still be readable; with heavier damage the test would
  // compare little but messages.
  EXPECT_GT(n_ok, n_total / 20);
  EXPECT_LT(n_ok, n_total);
}

}  // namespace
}  // namespace velunor
