// Photographs as PNG or JPEG, told apart by content; JPEG through TurboJPEG.
#include "io/photo_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "helpers/test_helpers.h"
#include "io/jpeg_file.h"
#include "io/png_file.h"

namespace velunor {
namespace {

// A smooth colour image, the kind JPEG keeps well.
cv::Mat smooth_image(int rows, int cols, int type = CV_8UC3) {
  cv::Mat image(rows, cols, type);
  cv::randu(image, 0, 256);
  cv::GaussianBlur(image, image, cv::Size(0, 0), 3.0);
  cv::normalize(image, image, 0, 255, cv::NORM_MINMAX);
  return image;
}

std::string jpeg_bytes(const cv::Mat& image, int quality = 95) {
  std::vector<unsigned char> bytes;
  EXPECT_TRUE(cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, quality}));
  return std::string(bytes.begin(), bytes.end());
}

const unsigned char* data_of(const std::string& bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

TEST(JpegFile, DecodesWithinJpegsLossOfWhatWasWritten) {
  test::ScratchDir dir;
  for (const cv::Size size : {cv::Size(64, 48), cv::Size(37, 13), cv::Size(1, 1), cv::Size(641, 3)}) {
    const cv::Mat image = smooth_image(size.height, size.width);
    const std::string bytes = jpeg_bytes(image);
    const std::string path = dir.write("p.jpg", bytes);
    std::string error;
    for (const cv::Mat& read : {read_photo_bgr(path, error), read_jpeg_bgr(path, error),
                                decode_jpeg_bgr(data_of(bytes), bytes.size(), error)}) {
      ASSERT_EQ(read.type(), CV_8UC3) << size << " " << error;
      ASSERT_EQ(read.size(), size);
      // Against the original: JPEG's loss at quality 95 (colour at half resolution).
      EXPECT_LT(cv::norm(read, image, cv::NORM_L1) / image.total() / 3, 4.0) << size;
      EXPECT_LE(cv::norm(read, image, cv::NORM_INF), 24) << size;
      // Against OpenCV's decoder: the same codec family, at most rounding apart; a channel
      // swap or a row step wrong would be far more.
      const cv::Mat reference = cv::imdecode(std::vector<unsigned char>(bytes.begin(), bytes.end()),
                                             cv::IMREAD_COLOR);
      EXPECT_LE(cv::norm(read, reference, cv::NORM_INF), 2) << size;
    }
  }
  // A pure colour keeps its channel order.
  const std::string red = jpeg_bytes(cv::Mat(16, 16, CV_8UC3, cv::Scalar(0, 0, 255)));
  std::string error;
  const cv::Mat decoded = decode_jpeg_bgr(data_of(red), red.size(), error);
  ASSERT_FALSE(decoded.empty()) << error;
  const cv::Vec3b pixel = decoded.at<cv::Vec3b>(8, 8);
  EXPECT_LE(pixel[0], 3);
  EXPECT_LE(pixel[1], 3);
  EXPECT_GE(pixel[2], 250);
}

TEST(JpegFile, GreyBecomesThreeEqualChannels) {
  test::ScratchDir dir;
  const cv::Mat grey = smooth_image(30, 40, CV_8UC1);
  const std::string path = dir.write("grey.jpg", jpeg_bytes(grey));
  std::string error;
  const cv::Mat read = read_photo_bgr(path, error);
  ASSERT_EQ(read.type(), CV_8UC3) << error;
  std::vector<cv::Mat> channels;
  cv::split(read, channels);
  EXPECT_EQ(cv::norm(channels[0], channels[1], cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(channels[0], channels[2], cv::NORM_INF), 0);
  EXPECT_LT(cv::norm(channels[0], grey, cv::NORM_L1) / grey.total(), 2.0);
}

// A JPEG with `bytes` of metadata in APP1 segments between its start and its frame header,
// as cameras write EXIF and previews.
std::string with_metadata(const std::string& jpeg, std::size_t bytes) {
  std::string segments;
  while (segments.size() < bytes) {
    const std::size_t payload = 60000;
    segments += "\xFF\xE1";
    segments.push_back(static_cast<char>((payload + 2) >> 8));
    segments.push_back(static_cast<char>((payload + 2) & 0xFF));
    segments += std::string(payload, 'm');
  }
  return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

TEST(JpegFile, SizeFromTheHeaderAlone) {
  test::ScratchDir dir;
  const struct {
    cv::Size size;
    std::size_t metadata;
  } cases[] = {{{37, 13}, 0}, {{1, 1}, 0}, {{4000, 3}, 0}, {{20, 30}, 70000}, {{20, 30}, 700000}};
  for (const auto& c : cases) {
    const std::string bytes = with_metadata(jpeg_bytes(smooth_image(c.size.height, c.size.width)),
                                            c.metadata);
    const std::string path = dir.write("s.jpg", bytes);
    cv::Size size, from_memory;
    std::string error;
    ASSERT_TRUE(read_photo_size(path, size, error)) << c.size << " " << c.metadata << ": " << error;
    EXPECT_EQ(size, c.size) << c.metadata;
    ASSERT_TRUE(decode_jpeg_size(data_of(bytes), bytes.size(), from_memory, error)) << error;
    EXPECT_EQ(from_memory, c.size);
    // And the metadata does not hinder decoding.
    EXPECT_EQ(read_photo_bgr(path, error).size(), c.size) << error;
  }
  // The header is all it reads: pixels cut away leave the size readable, not the image.
  const std::string whole = jpeg_bytes(smooth_image(48, 64));
  const std::string path = dir.write("cut.jpg", whole.substr(0, whole.size() / 2));
  cv::Size size;
  std::string error;
  ASSERT_TRUE(read_photo_size(path, size, error)) << error;
  EXPECT_EQ(size, cv::Size(64, 48));
  EXPECT_TRUE(read_photo_bgr(path, error).empty());
}

TEST(PhotoFile, FormatByContentNotByName) {
  test::ScratchDir dir;
  const cv::Mat image = smooth_image(12, 17);
  std::string error;
  ASSERT_TRUE(write_png(dir.file("png_named.jpg"), image, error)) << error;
  dir.write("jpeg_named.png", jpeg_bytes(image));
  dir.write("jpeg_no_extension", jpeg_bytes(image));

  const cv::Mat png = read_photo_bgr(dir.file("png_named.jpg"), error);
  ASSERT_EQ(png.type(), CV_8UC3) << error;
  EXPECT_EQ(cv::norm(png, image, cv::NORM_INF), 0);  // PNG is lossless
  for (const char* name : {"jpeg_named.png", "jpeg_no_extension"}) {
    const cv::Mat jpeg = read_photo_bgr(dir.file(name), error);
    ASSERT_EQ(jpeg.type(), CV_8UC3) << name << ": " << error;
    EXPECT_LT(cv::norm(jpeg, image, cv::NORM_L1) / image.total() / 3, 4.0) << name;
    EXPECT_GT(cv::norm(jpeg, image, cv::NORM_INF), 0) << name;  // it went through JPEG
  }
  for (const char* name : {"png_named.jpg", "jpeg_named.png", "jpeg_no_extension"}) {
    cv::Size size;
    ASSERT_TRUE(read_photo_size(dir.file(name), size, error)) << name << ": " << error;
    EXPECT_EQ(size, cv::Size(17, 12)) << name;
  }
}

// Bytes a camera left between segments cost no pixel: the photograph is read whole. A file
// cut short is not (see below).
TEST(PhotoFile, StrayBytesBeforeAMarkerAreNoDamage) {
  const cv::Mat image = smooth_image(48, 64);
  const std::string jpeg = jpeg_bytes(image);
  std::string stray = jpeg;
  const std::size_t scan = stray.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  stray.insert(scan, std::string("\x00\x00\x00", 3));  // before the start of the scan
  std::string error;
  const cv::Mat clean = decode_jpeg_bgr(data_of(jpeg), jpeg.size(), error);
  const cv::Mat read = decode_jpeg_bgr(data_of(stray), stray.size(), error);
  ASSERT_FALSE(read.empty()) << error;
  EXPECT_EQ(cv::norm(read, clean, cv::NORM_INF), 0);
}

TEST(PhotoFile, DamagedAndForeignFilesSayWhy) {
  test::ScratchDir dir;
  const std::string jpeg = jpeg_bytes(smooth_image(48, 64));
  std::string no_frame = jpeg;  // the frame header's marker turned into a comment's
  const std::size_t sof = no_frame.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  no_frame[sof + 1] = static_cast<char>(0xFE);
  const struct {
    const char* name;
    std::string bytes;  // "" with `absent`: no file at all
    const char* reason;
    bool header_reads;  // the size still reads from the header
  } cases[] = {
      {"half.jpg", jpeg.substr(0, jpeg.size() / 2), "damaged JPEG", true},
      {"most.jpg", jpeg.substr(0, jpeg.size() - 40), "damaged JPEG", true},
      {"tables_cut.jpg", jpeg.substr(0, 300), "damaged JPEG", false},
      {"start_only.jpg", jpeg.substr(0, 3), "damaged JPEG", false},
      {"no_frame.jpg", no_frame, "damaged JPEG", false},
      {"garbage.jpg", std::string("\xFF\xD8\xFF") + std::string(5000, '\x13'), "damaged JPEG", false},
      {"text.jpg", "hello, not a photograph\n", "neither a PNG nor a JPEG", false},
      {"empty.png", "", "neither a PNG nor a JPEG", false},
      {"two_bytes.jpg", "\xFF\xD8", "neither a PNG nor a JPEG", false},
      {"cut.png", std::string("\x89PNG\r\n\x1a\n", 8), "damaged PNG", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.bytes);
    std::string error;
    EXPECT_TRUE(read_photo_bgr(path, error).empty());
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    cv::Size size;
    error.clear();
    EXPECT_EQ(read_photo_size(path, size, error), c.header_reads) << error;
    if (c.header_reads) {
      EXPECT_EQ(size, cv::Size(64, 48));
    } else {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // From memory the same.
    error.clear();
    if (c.bytes.size() >= 3 && c.bytes[0] == '\xFF') {
      EXPECT_TRUE(decode_jpeg_bgr(data_of(c.bytes), c.bytes.size(), error).empty());
      EXPECT_NE(error.find("damaged JPEG"), std::string::npos) << error;
    }
  }
  std::string error;
  EXPECT_TRUE(read_photo_bgr(dir.file("absent.jpg"), error).empty());
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  cv::Size size;
  EXPECT_FALSE(read_photo_size(dir.file("absent.jpg"), size, error));
  EXPECT_TRUE(decode_jpeg_bgr(nullptr, 0, error).empty());
  EXPECT_NE(error.find("not a JPEG"), std::string::npos) << error;
}

}  // namespace
}  // namespace velunor
