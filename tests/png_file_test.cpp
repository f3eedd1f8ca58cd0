/*
 * Checks the PNG reader and writer with OpenCV's codec on the other side: files OpenCV writes are
 * decoded by read_png_bgr and by cv::imread and compared, and files from write_png are read back
 * by cv::imread. An error shared by the reader and the writer therefore cannot cancel out. The
 * last test covers refused input, failed writes and the reasons reported.
 */
#include "io/png_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "helpers/test_helpers.h"

namespace velunor {
namespace {

// Reading must give what OpenCV's decoder gives for the same file, which the program used
// before: grey, alpha and 16-bit files of every channel count, odd sizes.
TEST(PngFile, ReadsAsOpenCVsDecoderDoes) {
  test::ScratchDir dir;
  for (const int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3, CV_16UC4}) {
    const std::string path = dir.file("t" + std::to_string(type) + ".png");
    cv::Mat image(13, 37, type);
    // The upper bound of randu is exclusive, so 65536 and 256 let the highest sample values occur.
    cv::randu(image, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
    ASSERT_TRUE(cv::imwrite(path, image));
    std::string error;
    const cv::Mat mine = read_png_bgr(path, error);
    const cv::Mat reference = cv::imread(path, cv::IMREAD_COLOR);
    // A failed read gives an empty image, whose type is not CV_8UC3, so it stops here and prints
    // the error. Grey, alpha and 16-bit files must also arrive as 8-bit BGR.
    ASSERT_EQ(mine.type(), CV_8UC3) << type << " " << error;
    ASSERT_EQ(mine.size(), reference.size()) << type;
    EXPECT_EQ(cv::norm(mine, reference, cv::NORM_INF), 0) << type;
  }
}

TEST(PngFile, WrittenImagesReadBackExactly) {
  test::ScratchDir dir;
  for (const int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
    const std::string path = dir.file("w" + std::to_string(type) + ".png");
    cv::Mat image(29, 640, type);
    cv::randu(image, 0, 256);
    std::string error;
    ASSERT_TRUE(write_png(path, image, error)) << error;
    // IMREAD_UNCHANGED keeps grey and alpha as stored; the default would give three channels and
    // hide a wrong channel count.
    const cv::Mat back = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), type);
    EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0) << type;
  }
}

TEST(PngFile, FailuresSayWhyAndLeaveNoFile) {
  test::ScratchDir dir;
  const cv::Mat image(4, 5, CV_8UC3, cv::Scalar(1, 2, 3));
  std::string error;
  ASSERT_TRUE(write_png(dir.file("good.png"), image, error)) << error;
  const std::string good = test::read_file(dir.file("good.png"));
  std::ofstream(dir.file("text.png")) << "hello, not an image\n";
  // The cut takes away the closing 12-byte IEND chunk and the 8 bytes before it but leaves the
  // signature, so the file counts as damaged, not as something other than a PNG.
  std::ofstream(dir.file("cut.png"), std::ios::binary) << good.substr(0, good.size() - 20);
  struct Case {
    const char* file;
    const char* reason;
  };
  for (const Case& c : {Case{"absent.png", "No such file"}, Case{"text.png", "not a PNG"},
                        Case{"cut.png", "damaged PNG"}}) {
    error.clear();
    EXPECT_TRUE(read_png_bgr(dir.file(c.file), error).empty()) << c.file;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.file << ": " << error;
  }

  error.clear();
  EXPECT_FALSE(write_png(dir.file("no/such/folder/x.png"), image, error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(write_png(dir.file("float.png"), cv::Mat(4, 5, CV_32FC3), error));
  EXPECT_NE(error.find("8-bit"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir.file("float.png")));
  // A write that fails midway (here: no room on a full device) is reported; the device, not
  // being a file of ours, stays.
  if (std::filesystem::exists("/dev/full")) {
    error.clear();
    EXPECT_FALSE(write_png("/dev/full", image, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
  }
}

}  // namespace
}  // namespace velunor
