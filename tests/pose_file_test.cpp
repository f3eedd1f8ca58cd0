/*
 * Checks the pose text format both ways. A file starts with a view count; a view then starts at a
 * marker, a word ending in .png, followed by its numbers. The stream tests feed a string through
 * read_text to read_pose_stream, compare exactly with counting_pose or padded_pose, and look at
 * the problem text, which is empty when the file held what it declared. The later tests use
 * read_pose_file and write_pose_file in a scratch folder, for paths, refusals and bit-exact round
 * trips.
 */
#include "io/pose_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/test_helpers.h"

namespace velunor {
namespace {

// Matrix with rows (1 2 3 4), (5 6 7 8), (9 10 11 12), (0 0 0 1) plus `offset` on the
// twelve given numbers.
Eigen::Matrix4d counting_pose(double offset = 0) {
  Eigen::Matrix4d m;
  m << 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 1;
  // The bottom row stays 0 0 0 1, so counting_pose(1) is what the numbers 2 to 13 give.
  m.topRows<3>().array() += offset;
  return m;
}

// What the reader leaves for a view without numbers in the default layout: zeros with a 1 in the
// corner, not the identity.
Eigen::Matrix4d padded_pose() {
  Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
  m(3, 3) = 1;
  return m;
}

const char* kTwelve = "1 2 3 4\n5 6 7 8\n9 10 11 12\n";

// Reads a pose text from memory. It starts with seven junk poses, so a reader that appended or
// left entries untouched would show a wrong size or values of -5.
Poses read_text(const std::string& text, std::string* problem = nullptr,
                const PoseFileLayout& layout = {}) {
  std::istringstream in(text);
  Poses poses(7, Eigen::Matrix4d::Constant(-5));  // stale content must go
  read_pose_stream(in, poses, layout, problem);
  return poses;
}

struct MarkerCase {
  const char* name;
  std::string text;
  bool found;  // whether view 0 is the counting pose
};

// A marker is a word, cut at white space, whose last part after a dot is exactly png; the bare
// word png counts too. Its place on the line does not matter, and lines without a marker are
// skipped, so "a.png," and "a.png.bak" start no view.
TEST(PoseFile, MarkerLineRules) {
  const std::vector<MarkerCase> cases = {
      {"plain name", std::string("1\ncolor0.png\n") + kTwelve, true},
      {"bare png", std::string("1\npng\n") + kTwelve, true},
      {"two dots", std::string("1\na.b.png\n") + kTwelve, true},
      {"path", std::string("1\n./data/color0.png\n") + kTwelve, true},
      {"token after others", std::string("1\nview zero: c0.png\n") + kTwelve, true},
      {"token between others", std::string("1\n# c0.png is view 0\n") + kTwelve, true},
      {"tab separated", std::string("1\nx\tc.png\ty\n") + kTwelve, true},
      {"carriage return line end", std::string("1\r\nc.png\r\n") + kTwelve, true},
      {"on the count line", std::string("1 c.png\n") + kTwelve, true},
      {"comments and blanks before", std::string("1\n# poses\n\n   \ntitle line\nc.png\n") + kTwelve,
       true},
      {"upper case is not a marker", std::string("1\nimage.PNG\n") + kTwelve, false},
      {"png not last extension", std::string("1\na.png.bak\n") + kTwelve, false},
      {"png inside a word", std::string("1\npngs apng\n") + kTwelve, false},
      {"png glued with comma", std::string("1\na.png,\n") + kTwelve, false},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string problem;
    const Poses poses = read_text(c.text, &problem);
    ASSERT_EQ(poses.size(), 1u);
    if (c.found) {
      EXPECT_EQ(poses[0], counting_pose());
      EXPECT_EQ(problem, "");
    } else {
      // Without a marker the search runs to the end; the view is padded.
      EXPECT_EQ(poses[0], padded_pose());
      EXPECT_NE(problem.find("declares 1 views but holds only 0"), std::string::npos) << problem;
    }
  }
}

// When views are missing, the message explains the marker rule and quotes a line that looks like
// an image name but is not a marker. In the tif case c0.png is accepted and c1.tif quoted; where
// the line ends in a carriage return, the quote leaves it out.
TEST(PoseFile, MissingViewsMessageSaysWhatMarksAViewAndQuotesTheNearMiss) {
  struct Case {
    const char* name;
    std::string text;
    std::string quoted;  // empty: no line to quote
  };
  const std::vector<Case> cases = {
      {"camera-style upper case", std::string("2\nIMG_0001.PNG\n") + kTwelve + "IMG_0002.PNG\n" + kTwelve,
       "\"IMG_0001.PNG\""},
      {"jpeg photographs", std::string("1\nview 0: DSC_12.jpg\r\n") + kTwelve, "\"view 0: DSC_12.jpg\""},
      {"one good, then a tif", std::string("2\nc0.png\n") + kTwelve + "c1.tif\n" + kTwelve,
       "\"c1.tif\""},
      {"no names at all", std::string("1\n") + kTwelve, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string problem;
    read_text(c.text, &problem);
    EXPECT_NE(problem.find("a view starts at a line naming a .png file (lower case)"),
              std::string::npos)
        << problem;
    if (c.quoted.empty()) {
      EXPECT_EQ(problem.find("looks like an image name"), std::string::npos) << problem;
    } else {
      EXPECT_NE(problem.find(c.quoted + " looks like an image name but does not count"),
                std::string::npos)
          << problem;
    }
  }
  // A view whose numbers stop short is a different fault: no talk of names.
  std::string problem;
  // c1.png is a valid marker and its numbers stop at x, so a hint about names would mislead.
  read_text(std::string("2\nc0.png\n") + kTwelve + "c1.png\n1 2 x\n", &problem);
  EXPECT_EQ(problem.find(".png file"), std::string::npos) << problem;
}

TEST(PoseFile, NumbersMayStandOnAnyNumberOfLines) {
  const std::vector<std::string> layouts = {
      "1 2 3 4 5 6 7 8 9 10 11 12\n",
      "1 2 3 4\n5 6 7 8\n9 10 11 12\n",
      "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n",
      "1 2 3 4 5\n\n6 7\t8 9 10 11 12",  // no final line end
      "1.0e0 2. +3 4 5 6 7 8 9 10 11 1.2e1\n",
  };
  for (const std::string& numbers : layouts) {
    SCOPED_TRACE(numbers);
    const Poses poses = read_text("2\nc0.png\n" + numbers + "\nc1.png\n" + numbers);
    ASSERT_EQ(poses.size(), 2u);
    EXPECT_EQ(poses[0], counting_pose());
    EXPECT_EQ(poses[1], counting_pose());
  }
}

TEST(PoseFile, NextMarkerMayShareTheLineOfTheLastNumber) {
  // After the twelfth number the search for the next marker goes on in the same line, so no line
  // break is required there.
  const Poses poses = read_text("2\nc0.png\n1 2 3 4 5 6 7 8 9 10 11 12 c1.png\n"
                                "2 3 4 5 6 7 8 9 10 11 12 13\n");
  ASSERT_EQ(poses.size(), 2u);
  EXPECT_EQ(poses[0], counting_pose());
  EXPECT_EQ(poses[1], counting_pose(1));
}

TEST(PoseFile, CountZeroGivesNoViews) {
  std::string problem = "stale";
  const Poses poses = read_text("0\nc0.png\n1 2 3 4 5 6 7 8 9 10 11 12\n", &problem);
  EXPECT_TRUE(poses.empty());
  EXPECT_EQ(problem, "");
}

TEST(PoseFile, SmallerCountIgnoresTheRestAndCountsIt) {
  const Poses poses = read_text(std::string("1\nc0.png\n") + kTwelve + "c1.png\n" + kTwelve);
  ASSERT_EQ(poses.size(), 1u);
  EXPECT_EQ(poses[0], counting_pose());
  struct Case {
    std::string text;
    int extra;
  };
  // Whole views beyond the count are counted: with a count of 1 and three full views extra is 2,
  // while a trailing view of three numbers adds nothing.
  const Case cases[] = {
      {"1\nc0.png\n" + std::string(kTwelve), 0},
      {"1\nc0.png\n" + std::string(kTwelve) + "c1.png\n" + kTwelve, 1},
      {"1\nc0.png\n" + std::string(kTwelve) + "c1.png\n" + kTwelve + "c2.png\n" + kTwelve, 2},
      {"1\nc0.png\n" + std::string(kTwelve) + "c1.png\n1 2 3\n", 0},  // not a whole view
      {"2\nc0.png\n" + std::string(kTwelve), 0},                        // short, not extra
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    Poses read;
    // Starts at -1, so the zero cases pass only if the reader stores a 0.
    int extra = -1;
    read_pose_stream(in, read, PoseFileLayout(), nullptr, &extra);
    EXPECT_EQ(extra, c.extra) << c.text;
  }
}

TEST(PoseFile, ShortFilePadsAndSaysSo) {
  std::string problem;
  const Poses poses = read_text(std::string("5\nc0.png\n") + kTwelve + "c1.png\n" + kTwelve +
                                    "c2.png\n" + kTwelve,
                                &problem);
  ASSERT_EQ(poses.size(), 5u);
  EXPECT_EQ(poses[2], counting_pose());
  EXPECT_EQ(poses[3], padded_pose());
  EXPECT_EQ(poses[4], padded_pose());
  EXPECT_NE(problem.find("declares 5 views but holds only 3"), std::string::npos) << problem;
}

// The numbers read before the end stay in place and the rest is padding, but the view does not
// count as held: five numbers fill row 0 and (1, 0), and the message says 0.
TEST(PoseFile, ViewCutShortKeepsItsLeadingNumbers) {
  std::string problem;
  const Poses poses = read_text("2\nc0.png\n1 2 3 4 5\n", &problem);
  ASSERT_EQ(poses.size(), 2u);
  Eigen::Matrix4d expected = padded_pose();
  expected.row(0) << 1, 2, 3, 4;
  expected(1, 0) = 5;
  EXPECT_EQ(poses[0], expected);
  EXPECT_EQ(poses[1], padded_pose());
  EXPECT_NE(problem.find("holds only 0"), std::string::npos) << problem;
}

// The x stops number reading for good, as a failed stream extraction does: c1 keeps its five
// leading numbers, and c2, though complete in the text, is padding. One whole view remains.
TEST(PoseFile, NonNumberEndsAllLaterNumbers) {
  std::string problem;
  const Poses poses = read_text(std::string("3\nc0.png\n") + kTwelve +
                                    "c1.png\n1 2 3 4 5 x 7 8 9 10 11 12\nc2.png\n" + kTwelve,
                                &problem);
  ASSERT_EQ(poses.size(), 3u);
  EXPECT_EQ(poses[0], counting_pose());
  Eigen::Matrix4d expected = padded_pose();
  expected.row(0) << 1, 2, 3, 4;
  expected(1, 0) = 5;
  EXPECT_EQ(poses[1], expected);
  EXPECT_EQ(poses[2], padded_pose());
  EXPECT_NE(problem.find("holds only 1"), std::string::npos) << problem;
  EXPECT_NE(problem.find("not a number"), std::string::npos) << problem;
}

TEST(PoseFile, OptionsChooseCountAndOrder) {
  // One text serves all four layouts. With full_matrix false the reader takes twelve of the
  // sixteen numbers and pads the rest with 0 0 0 1.
  const std::string sixteen = "1\nc0.png\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n";
  Eigen::Matrix4d rows;
  rows << 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16;

  EXPECT_EQ(read_text(sixteen, nullptr, {/*full_matrix=*/true, /*column_major=*/false})[0], rows);
  EXPECT_EQ(read_text(sixteen, nullptr, {/*full_matrix=*/true, /*column_major=*/true})[0],
            rows.transpose());

  // Twelve numbers column by column: the padding lands in the last column.
  Eigen::Matrix4d twelve_columns;
  // 1 to 4 fill column 0, 5 to 8 column 1 and 9 to 12 column 2, so column 3 gets 0 0 0 1 and the
  // matrix is the transpose of counting_pose().
  twelve_columns << 1, 5, 9, 0, 2, 6, 10, 0, 3, 7, 11, 0, 4, 8, 12, 1;
  EXPECT_EQ(read_text(sixteen, nullptr, {/*full_matrix=*/false, /*column_major=*/true})[0],
            twelve_columns);
  EXPECT_EQ(read_text(sixteen, nullptr, {/*full_matrix=*/false, /*column_major=*/false})[0],
            counting_pose());

  // Full matrix from a short file: no padding 1.
  std::string problem;
  // Twelve of sixteen numbers is a view cut short: the bottom row stays zero and the view does not
  // count as held.
  const Poses short_full = read_text("1\nc0.png\n1 2 3 4 5 6 7 8 9 10 11 12\n", &problem,
                                     {/*full_matrix=*/true, /*column_major=*/false});
  Eigen::Matrix4d expected = Eigen::Matrix4d::Zero();
  expected.topRows<3>() = counting_pose().topRows<3>();
  EXPECT_EQ(short_full[0], expected);
  EXPECT_NE(problem.find("holds only 0"), std::string::npos);
}

struct BadCountCase {
  const char* name;
  std::string text;
};

TEST(PoseFile, BadCountGivesZeroViewsAndAProblem) {
  const std::string body = std::string("\nc0.png\n") + kTwelve;
  // None of these texts has a usable count, so the view after it must not be read. A count of
  // 1000001 is refused, and one past 64 bits must not wrap round to a small number.
  const std::vector<BadCountCase> cases = {
      {"empty file", ""},
      {"only blanks", "  \n\n"},
      {"word", "abc" + body},
      {"marker first", "c0.png" + body},
      {"negative", "-2" + body},
      {"huge", "1000001" + body},
      {"beyond 64 bits", "99999999999999999999999" + body},
  };
  for (const BadCountCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string problem;
    const Poses poses = read_text(c.text, &problem);
    EXPECT_TRUE(poses.empty());
    EXPECT_FALSE(problem.empty());
  }
}

TEST(PoseFile, ProblemIsOptional) {
  const Poses poses = read_text("abc");
  EXPECT_TRUE(poses.empty());
  EXPECT_EQ(read_text("3\n").size(), 3u);
}

TEST(PoseFile, FileThatDoesNotOpenLeavesPosesAlone) {
  test::ScratchDir dir;
  Poses poses(2, counting_pose());
  std::string problem;
  // A file that cannot be opened gives false and keeps the old poses, unlike readable text, which
  // replaces them. A folder is treated the same way, even where the system lets it be opened.
  EXPECT_FALSE(read_pose_file(poses, dir.file("absent.txt"), PoseFileLayout(), &problem));
  EXPECT_EQ(poses.size(), 2u);
  EXPECT_NE(problem.find("absent.txt"), std::string::npos);
  EXPECT_FALSE(read_pose_file(poses, dir.path(), PoseFileLayout(), &problem));
  EXPECT_EQ(poses.size(), 2u);
}

TEST(PoseFile, FileProblemNamesThePath) {
  test::ScratchDir dir;
  const std::string path = dir.write("pose.txt", std::string("2\nc0.png\n") + kTwelve);
  Poses poses;
  std::string problem;
  // True here goes with an incomplete file: the shortfall shows in the problem text alone, with
  // the path put before it.
  EXPECT_TRUE(read_pose_file(poses, path, PoseFileLayout(), &problem));
  ASSERT_EQ(poses.size(), 2u);
  EXPECT_EQ(poses[0], counting_pose());
  EXPECT_EQ(problem.rfind(path + ": ", 0), 0u) << problem;
  EXPECT_NE(problem.find("declares 2 views but holds only 1"), std::string::npos);
}

// Tells -0.0 from 0.0, which == does not.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PoseFile, WriteThenReadIsBitExact) {
  Poses poses;
  Eigen::Matrix4d a = Eigen::Matrix4d::Identity();
  // Hard cases for decimal text: nextafter(1, 2) needs 17 significant digits, 5e-324 is the
  // smallest subnormal, and the largest double overflows if its text is rounded up.
  a.topRows<3>() << 0.1, 1.0 / 3.0, -2.0 / 7.0, 1e-300, std::nextafter(1.0, 2.0), -0.0, 5e-324,
      123456789.123456789, std::numeric_limits<double>::max(), -std::numeric_limits<double>::min(),
      0.7071067811865476, -1234.5;
  poses.push_back(a);
  Eigen::Matrix4d b = Eigen::Matrix4d::Identity();
  for (int k = 0; k < 12; ++k) b(k / 4, k % 4) = std::sin(k + 1.0) * std::pow(10.0, k - 6);
  poses.push_back(b);

  test::ScratchDir dir;
  std::string error;
  ASSERT_TRUE(write_pose_file(poses, dir.file("poses.txt"), error)) << error;
  const std::string text = test::read_file(dir.file("poses.txt"));
  EXPECT_EQ(text.rfind("2\ncolor0.png\n", 0), 0u) << text;
  EXPECT_NE(text.find("\ncolor1.png\n"), std::string::npos);

  Poses back;
  std::string problem;
  ASSERT_TRUE(read_pose_file(back, dir.file("poses.txt"), PoseFileLayout(), &problem));
  EXPECT_EQ(problem, "");
  ASSERT_EQ(back.size(), 2u);
  for (int i = 0; i < 2; ++i)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(same_bits(back[i](r, c), poses[i](r, c)))
            << i << " " << r << " " << c << ": " << back[i](r, c) << " vs " << poses[i](r, c);
}

TEST(PoseFile, WriteRefusesNonFiniteAndUnwritablePaths) {
  test::ScratchDir dir;
  std::string error;
  Poses bad(1, Eigen::Matrix4d::Identity());
  // One NaN is enough to refuse the whole write, and the message names the view that holds it.
  bad[0](1, 3) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(write_pose_file(bad, dir.file("bad.txt"), error));
  EXPECT_NE(error.find("view 0"), std::string::npos) << error;

  error.clear();
  const std::string unwritable = dir.file("no/such/folder/poses.txt");
  EXPECT_FALSE(write_pose_file(Poses(1, Eigen::Matrix4d::Identity()), unwritable, error));
  EXPECT_NE(error.find(unwritable), std::string::npos) << error;
}

TEST(PoseFile, WriteOfNoViews) {
  test::ScratchDir dir;
  std::string error;
  ASSERT_TRUE(write_pose_file({}, dir.file("empty.txt"), error));
  // Three poses to start with, so an empty result shows they were removed; a count of 0 is
  // complete and gives no problem.
  Poses back(3);
  std::string problem;
  EXPECT_TRUE(read_pose_file(back, dir.file("empty.txt"), PoseFileLayout(), &problem));
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(problem, "");
}

}  // namespace
}  // namespace velunor
