// Writing a text file in one go: content, precision, and one message naming the path.
#include "io/text_file_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "helpers/test_helpers.h"

namespace velunor {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WriteTextFile, WritesWhatTheCallbackGivesWithRoundTripPrecision) {
  test::ScratchDir dir;
  const std::string path = dir.file("out.txt");
  const double value = 0.1 + 0.2;
  std::string error;
  ASSERT_TRUE(write_text_file(
      path, [&](std::ostream& out) { out << "a " << value << '\n'; }, error))
      << error;
  EXPECT_TRUE(error.empty());
  const std::string text = read_all(path);
  ASSERT_EQ(text.substr(0, 2), "a ");
  EXPECT_EQ(std::stod(text.substr(2)), value);
  // A second write replaces the file whole.
  ASSERT_TRUE(write_text_file(
      path, [](std::ostream& out) { out << "b\n"; }, error));
  EXPECT_EQ(read_all(path), "b\n");
}

TEST(WriteTextFile, UnopenablePathIsOneMessageWithThePathAndReason) {
  test::ScratchDir dir;
  const std::string path = dir.file("no/such/folder/out.txt");
  std::string error;
  bool called = false;
  EXPECT_FALSE(write_text_file(
      path, [&](std::ostream&) { called = true; }, error));
  EXPECT_FALSE(called);
  EXPECT_EQ(error.rfind(path + ": cannot open for writing", 0), 0u) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(WriteTextFile, FailedWriteIsReported) {
  std::string error;
  // /dev/full accepts the open and fails every write.
  EXPECT_FALSE(write_text_file(
      "/dev/full", [](std::ostream& out) { out << "x\n"; }, error));
  EXPECT_EQ(error, "/dev/full: writing failed");
}

}  // namespace
}  // namespace velunor
