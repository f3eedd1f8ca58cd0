/*
 * Checks how numbered image files become views: their names, pixel conversion, gradients, accepted
 * formats and failures. Tests that need files write them under a prefix in a scratch directory,
 * load them and compare the views or the error text. Two tables drive the failure and block-range
 * tests; a row's function creates the files, and a shared loop loads and checks them. The helpers
 * that forge headers change only the declared size of a small encoded image, so the size checks
 * can be tested without large files.
 */
#include "io/image_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <zlib.h>

#include "helpers/test_helpers.h"

namespace velunor {
namespace {

// Writes `image` as prefix + i + ".png".
void write_view(const std::string& prefix, int i, const cv::Mat& image) {
  // A failed ASSERT returns from this helper only, and needs it to return void; the calling test
  // carries on.
  ASSERT_TRUE(cv::imwrite(view_image_name(prefix, i), image));
}

// Largest magnitude over all channels. The reshape lays the channels out as one, since minMaxLoc
// wants single-channel data. Both ends count: lo = -3 and hi = 2 give 3.
double max_abs(const cv::Mat& image) {
  double lo = 0, hi = 0;
  cv::minMaxLoc(image.reshape(1), &lo, &hi);
  return std::max(std::abs(lo), std::abs(hi));
}

TEST(ImageSet, NamesCountWithoutLeadingZeros) {
  EXPECT_EQ(view_image_name(kImagePrefix, 0), "./data/color0.png");
  EXPECT_EQ(view_image_name(kImagePrefix, 10), "./data/color10.png");
  EXPECT_EQ(view_image_name("x/y", 123), "x/y123.png");
}

TEST(ImageSet, NoViewsReadsNothing) {
  // Starting with two entries shows that a count of 0 empties the vector instead of leaving it
  // alone. The prefix leads nowhere, so trying to read view 0 would fail the load.
  std::vector<View> views(2);
  views[0].image_name = "stale";
  std::string error;
  ASSERT_TRUE(load_image_set(0, "/nonexistent/prefix", views, error)) << error;
  EXPECT_TRUE(views.empty());
}

TEST(ImageSet, LoadsScalesAndKeepsTheBytes) {
  test::ScratchDir dir;
  const std::string prefix = dir.file("color");
  cv::Mat img(3, 4, CV_8UC3, cv::Scalar(0, 128, 255));
  // This pixel differs from its surroundings in all three channels and lies off the diagonal, so
  // swapped indices or channels would show.
  img.at<cv::Vec3b>(1, 2) = cv::Vec3b(255, 0, 128);
  write_view(prefix, 0, img);
  write_view(prefix, 1, cv::Mat(3, 4, CV_8UC3, cv::Scalar(7, 8, 9)));

  std::vector<View> views;
  std::string error;
  ASSERT_TRUE(load_image_set(2, prefix, views, error)) << error;
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].image_name, prefix + "0.png");
  EXPECT_EQ(views[1].image_name, prefix + "1.png");
  for (const View& view : views) {
    EXPECT_EQ(view.image_rgb.type(), CV_8UC3);
    EXPECT_EQ(view.image.type(), CV_32FC3);
    EXPECT_EQ(view.grad_x.type(), CV_32FC3);
    EXPECT_EQ(view.grad_y.type(), CV_32FC3);
    EXPECT_EQ(view.grad_x.size(), view.image.size());
    EXPECT_EQ(view.grad_y.size(), view.image.size());
  }
  // PNG is lossless, so the bytes must come back exactly, in the blue-green-red order in which
  // they were written.
  EXPECT_EQ(cv::norm(views[0].image_rgb, img, cv::NORM_INF), 0);

  // The float image is the bytes divided by 255 in the same channel order: 0, 128, 255 become 0,
  // about 0.502, 1.
  const cv::Vec3f p = views[0].image.at<cv::Vec3f>(0, 0);
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_FLOAT_EQ(p[1], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(p[2], 1.0f);
  const cv::Vec3f q = views[0].image.at<cv::Vec3f>(1, 2);
  EXPECT_FLOAT_EQ(q[0], 1.0f);
  EXPECT_FLOAT_EQ(q[2], 128.0f / 255.0f);
  // The last pixel of the second view shows that the scaling reaches the far corner and that the
  // views are not mixed up.
  EXPECT_FLOAT_EQ(views[1].image.at<cv::Vec3f>(2, 3)[2], 9.0f / 255.0f);
}

// The factor 8 is that of an unnormalised 3 x 3 Sobel kernel: row weights 1 + 2 + 1 = 4, times a
// difference across two columns, which is 2 slopes. At the first and last column, a border
// mirrored about the edge pixel makes both neighbours equal, so the difference is 0.
TEST(ImageSet, RampGivesEightTimesTheSlopeInsideAndZeroAtTheEdges) {
  // Blue and green grow by 1/255 per column, red by 2/255.
  test::ScratchDir dir;
  const std::string prefix = dir.file("color");
  // At 20 columns the largest value is green's 100 + 19 = 119, so no byte wraps and the ramp stays
  // straight.
  const int width = 20, height = 7;
  cv::Mat img(height, width, CV_8UC3);
  for (int v = 0; v < height; ++v)
    for (int u = 0; u < width; ++u)
      img.at<cv::Vec3b>(v, u) = cv::Vec3b(u, 100 + u, 2 * u);
  write_view(prefix, 0, img);
  std::vector<View> views;
  std::string error;
  ASSERT_TRUE(load_image_set(1, prefix, views, error)) << error;
  const cv::Mat& gx = views[0].grad_x;
  const cv::Mat& gy = views[0].grad_y;
  for (int v = 0; v < height; ++v) {
    for (int u = 0; u < width; ++u) {
      // Only columns need the exception: the image is constant down each column, so the top and
      // bottom rows give the same result as the others.
      const bool edge = u == 0 || u == width - 1;
      const cv::Vec3f g = gx.at<cv::Vec3f>(v, u);
      EXPECT_NEAR(g[0], edge ? 0.0 : 8.0 / 255, 1e-6) << v << " " << u;
      EXPECT_NEAR(g[1], edge ? 0.0 : 8.0 / 255, 1e-6) << v << " " << u;
      EXPECT_NEAR(g[2], edge ? 0.0 : 16.0 / 255, 1e-6) << v << " " << u;
    }
  }
  EXPECT_EQ(max_abs(gy), 0.0);
}

TEST(ImageSet, GreyAlphaAndSixteenBitFilesBecomeEightBitColor) {
  test::ScratchDir dir;
  const std::string prefix = dir.file("color");
  write_view(prefix, 0, cv::Mat(4, 5, CV_8UC1, cv::Scalar(77)));
  write_view(prefix, 1, cv::Mat(4, 5, CV_16UC3, cv::Scalar(0, 32768, 65535)));
  write_view(prefix, 2, cv::Mat(4, 5, CV_8UC4, cv::Scalar(10, 20, 30, 40)));
  std::vector<View> views;
  std::string error;
  ASSERT_TRUE(load_image_set(3, prefix, views, error)) << error;
  ASSERT_EQ(views.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(views[i].image_rgb.type(), CV_8UC3) << i;
    EXPECT_EQ(views[i].image.type(), CV_32FC3) << i;
  }
  // Grey is repeated in three channels, 16-bit values shrink to bytes (32768 to 128, 65535 to
  // 255), and the alpha of 40 is dropped without changing the colour.
  EXPECT_EQ(views[0].image_rgb.at<cv::Vec3b>(3, 4), cv::Vec3b(77, 77, 77));
  EXPECT_EQ(views[1].image_rgb.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 128, 255));
  EXPECT_EQ(views[2].image_rgb.at<cv::Vec3b>(2, 2), cv::Vec3b(10, 20, 30));
}

// One way for loading to fail. `make` is a plain function pointer, so its lambdas cannot capture
// and get all they need from the prefix. An empty `reason` accepts any message, because an empty
// string is found in every string.
struct FailureCase {
  const char* name;
  void (*make)(const std::string& prefix);
  int n_views;
  const char* odd_file;  // the file the message must name, relative to the prefix
  const char* reason;
};

// The default 5 x 4 equals the real size of the images whose headers the two writers below alter.
void good_view(const std::string& prefix, int i, int width = 5, int height = 4) {
  ASSERT_TRUE(cv::imwrite(view_image_name(prefix, i), cv::Mat(height, width, CV_8UC3,
                                                              cv::Scalar(1, 2, 3))));
}

// A PNG of 5 x 4 pixels whose header declares width x height instead, its checksum mended,
// so that only decoding could tell.
void write_declaring(const std::string& path, std::uint32_t width, std::uint32_t height) {
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(4, 5, CV_8UC3, cv::Scalar(1, 2, 3)), bytes));
  // Signature (8), IHDR length (4) and type (4), then width and height, big-endian.
  for (int k = 0; k < 4; ++k) {
    // The cast keeps the low 8 bits of each shift, so 20000 = 0x4E20 is stored as 00 00 4E 20.
    bytes[16 + k] = static_cast<unsigned char>(width >> (24 - 8 * k));
    bytes[20 + k] = static_cast<unsigned char>(height >> (24 - 8 * k));
  }
  // The checksum covers the chunk type (4 bytes) and the header data (13), 17 bytes from offset
  // 12, and is stored right behind them at 12 + 17 = 29. It must be computed after the size is
  // patched; a stale one could get the file rejected for its checksum instead of its size.
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, bytes.data() + 12, 17));
  for (int k = 0; k < 4; ++k) bytes[29 + k] = static_cast<unsigned char>(crc >> (24 - 8 * k));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

const unsigned char kSof0[2] = {0xFF, 0xC0};

// A JPEG of 5 x 4 pixels at `path` whose frame header declares width x height instead.
void write_jpeg_declaring(const std::string& path, std::uint16_t width, std::uint16_t height) {
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(4, 5, CV_8UC3, cv::Scalar(1, 2, 3)), bytes));
  // The baseline frame header: marker, length (2), precision (1), height, width (big-endian).
  const auto sof = std::search(bytes.begin(), bytes.end(), kSof0, kSof0 + 2);
  ASSERT_NE(sof, bytes.end());
  // Marker 2 + length 2 + precision 1 = 5 bytes to skip. Height comes before width here, the
  // reverse of PNG, and each has only 16 bits, so 65535 is the largest size that can be declared.
  const std::size_t at = static_cast<std::size_t>(sof - bytes.begin()) + 5;
  bytes[at] = static_cast<unsigned char>(height >> 8);
  bytes[at + 1] = static_cast<unsigned char>(height & 0xFF);
  bytes[at + 2] = static_cast<unsigned char>(width >> 8);
  bytes[at + 3] = static_cast<unsigned char>(width & 0xFF);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

TEST(ImageSet, JpegPhotographsWhateverTheirNames) {
  test::ScratchDir dir;
  const std::string prefix = dir.file("color");
  const cv::Mat colour(12, 16, CV_8UC3, cv::Scalar(30, 140, 220));
  write_view(prefix, 0, colour);  // PNG
  std::vector<unsigned char> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", colour, jpeg));
  // Written as raw bytes because imwrite picks the format from the extension and would make this a
  // PNG. The temporary stream closes at the end of the statement, so the file is complete before
  // it is loaded.
  std::ofstream(view_image_name(prefix, 1), std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(12, 16, CV_8UC1, cv::Scalar(99)), jpeg));
  std::ofstream(view_image_name(prefix, 2), std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));

  std::vector<View> views;
  std::string error;
  ASSERT_TRUE(load_image_set(3, prefix, views, error)) << error;
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[1].image_name, prefix + "1.png");
  for (const View& view : views) {
    EXPECT_EQ(view.image_rgb.type(), CV_8UC3);
    EXPECT_EQ(view.image.size(), cv::Size(16, 12));
  }
  EXPECT_EQ(views[0].image_rgb.at<cv::Vec3b>(5, 5), cv::Vec3b(30, 140, 220));
  const cv::Vec3b jpeg_pixel = views[1].image_rgb.at<cv::Vec3b>(5, 5);
  // JPEG is lossy, so a few levels of difference are allowed here, while the PNG above must match
  // exactly.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(jpeg_pixel[c], colour.at<cv::Vec3b>(5, 5)[c], 3) << c;
  const cv::Vec3b grey_pixel = views[2].image_rgb.at<cv::Vec3b>(5, 5);
  // The grey level itself may drift, but the three channels must stay equal to one another.
  EXPECT_EQ(grey_pixel, cv::Vec3b(grey_pixel[0], grey_pixel[0], grey_pixel[0]));
  EXPECT_NEAR(grey_pixel[0], 99, 2);
  // Reading the size alone must also go by the content and not by the .png name.
  cv::Size size;
  ASSERT_TRUE(read_image_size(view_image_name(prefix, 1), size, error)) << error;
  EXPECT_EQ(size, cv::Size(16, 12));
}

// Apart from a truncated PNG that still decodes, a row must make the load return false, give an
// error that starts with the offending file's full name and contains the reason, and leave the
// caller's views as they were.
TEST(ImageSet, FailuresNameTheFile) {
  const std::vector<FailureCase> cases = {
      {"first missing", [](const std::string&) {}, 1, "0.png", "cannot read image"},
      {"second missing", [](const std::string& p) { good_view(p, 0); }, 2, "1.png",
       "cannot read image"},
      {"not a png",
       [](const std::string& p) {
         good_view(p, 0);
         std::ofstream(view_image_name(p, 1)) << "this is text, not a picture\n";
       },
       2, "1.png", "cannot read image"},
      {"empty file",
       [](const std::string& p) { std::ofstream(view_image_name(p, 0)) << ""; }, 1, "0.png",
       "cannot read image"},
      {"directory",
       [](const std::string& p) {
         good_view(p, 0);
         // The path exists but holds no image data, so a check for existence alone would not catch
         // it.
         std::filesystem::create_directory(view_image_name(p, 1));
       },
       2, "1.png", "cannot read image"},
      {"truncated png",
       [](const std::string& p) {
         good_view(p, 0);
         // Whether half a PNG can be decoded is up to the decoder, so this row gives no reason and
         // the loop below accepts either outcome.
         const std::string full = test::read_file(view_image_name(p, 0));
         std::ofstream(view_image_name(p, 1), std::ios::binary) << full.substr(0, full.size() / 2);
       },
       2, "1.png", ""},
      {"second size differs",
       [](const std::string& p) {
         // Views 0 and 1 agree, so the message has to single out view 2. Sizes read width x
         // height.
         good_view(p, 0, 5, 4);
         good_view(p, 1, 5, 4);
         good_view(p, 2, 3, 4);
       },
       3, "2.png", "size 3x4 differs from 5x4 of "},
      {"a decompression bomb: 20000 x 20000 declared in a small file",
       [](const std::string& p) {
         good_view(p, 0);
         // 20000 * 20000 = 400000000 pixels, above the limit of 268435456 (2^28).
         write_declaring(view_image_name(p, 1), 20000, 20000);
       },
       2, "1.png", "declares 20000x20000 pixels, more than the 268435456"},
      {"a header that lies about the size",
       [](const std::string& p) {
         good_view(p, 0, 5, 4);
         // 24 pixels are far below the limit, so this row gets as far as the comparison with view
         // 0. The message must give the declared width 6, although the data was encoded for 5.
         write_declaring(view_image_name(p, 1), 6, 4);
       },
       2, "1.png", "size 6x4 differs from 5x4 of "},
      {"a JPEG decompression bomb: 60000 x 60000 declared",
       [](const std::string& p) {
         good_view(p, 0);
         // 60000 * 60000 = 3600000000 also exceeds the range of a signed 32-bit int, so the pixel
         // count needs a wider type.
         write_jpeg_declaring(view_image_name(p, 1), 60000, 60000);
       },
       2, "1.png", "declares 60000x60000 pixels, more than the 268435456"},
      {"a JPEG header that lies about the size",
       [](const std::string& p) {
         good_view(p, 0, 5, 4);
         write_jpeg_declaring(view_image_name(p, 1), 5, 8);
       },
       2, "1.png", "size 5x8 differs from 5x4 of "},
      {"truncated jpeg",
       [](const std::string& p) {
         // View 0 has the size of the damaged file, so a size mismatch cannot be the reason for
         // the failure.
         good_view(p, 0, 64, 48);
         std::vector<unsigned char> jpeg;
         cv::Mat noise(48, 64, CV_8UC3);
         // Noise compresses badly, so half of the file still holds the whole header and the cut
         // falls in the pixel data.
         cv::randu(noise, 0, 256);
         ASSERT_TRUE(cv::imencode(".jpg", noise, jpeg));
         std::ofstream(view_image_name(p, 1), std::ios::binary)
             .write(reinterpret_cast<const char*>(jpeg.data()),
                    static_cast<std::streamsize>(jpeg.size() / 2));
       },
       2, "1.png", "cannot read image (damaged JPEG file"},
      {"transposed size",
       [](const std::string& p) {
         // Both images have 20 pixels, so comparing pixel counts would not tell them apart.
         good_view(p, 0, 5, 4);
         good_view(p, 1, 4, 5);
       },
       2, "1.png", "size 4x5 differs from 5x4 of "},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const std::string prefix = dir.file("color");
    c.make(prefix);
    // A marked entry lets the end of the loop see whether a failed load touched the vector.
    std::vector<View> views(1);
    views[0].image_name = "kept";
    std::string error;
    const bool ok = load_image_set(c.n_views, prefix, views, error);
    // The row is recognised by its name, so renaming it means changing this string too.
    if (std::string(c.name) == "truncated png" && ok) {
      // A decoder may recover a partial image; then it must at least be complete in size.
      EXPECT_EQ(views[1].image_rgb.size(), views[0].image_rgb.size());
      continue;
    }
    EXPECT_FALSE(ok);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(error.rfind(prefix + c.odd_file + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // A size mismatch involves two files, so the message must also name view 0, whose size is the
    // reference.
    if (std::string(c.reason).find("differs") != std::string::npos) {
      EXPECT_NE(error.find(prefix + "0.png"), std::string::npos) << error;
    }
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].image_name, "kept");
  }
}

}  // namespace
}  // namespace velunor

namespace velunor {
namespace {

// One process's share: only its block is read, every view keeps its name, and a failure in
// the block names the file as the whole set's loading does, against view 0's size.
TEST(ImageRange, ReadsOnlyItsBlockAgainstViewZerosSize) {
  // `first` and `end` form a half-open block of a set of four views. `make` is a std::function
  // here because some of the lambdas capture four_good, which a plain function pointer cannot
  // hold.
  struct Case {
    const char* name;
    int first, end;
    std::function<void(const std::string&)> make;
    const char* error_file;  // empty: loads
    const char* error_text;
  };
  const auto four_good = [](const std::string& p) {
    for (int i = 0; i < 4; ++i) good_view(p, i, 5, 4);
  };
  const std::vector<Case> cases = {
      {"middle block", 1, 3, four_good, "", ""},
      {"views outside the block may be missing", 2, 4,
       [](const std::string& p) {
         // Views 0 and 1 are never written, so the load succeeds only if nothing outside the block
         // is opened.
         good_view(p, 2, 5, 4);
         good_view(p, 3, 5, 4);
       },
       "", ""},
      {"empty block", 2, 2, [](const std::string&) {}, "", ""},
      {"missing in the block", 1, 4,
       [&](const std::string& p) {
         four_good(p);
         // View 2 lies inside the block 1 to 3, so its absence must be reported although its
         // neighbours are fine.
         std::filesystem::remove(view_image_name(p, 2));
       },
       "2.png", "cannot read image"},
      {"first of the block of another size", 2, 4,
       [&](const std::string& p) {
         four_good(p);
         // Overwrites the first view of the block. No earlier view in the block could serve as a
         // reference, so the mismatch can come only from the size passed in.
         good_view(p, 2, 3, 4);
       },
       "2.png", "size 3x4 differs from 5x4 of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const std::string prefix = dir.file("color");
    c.make(prefix);
    std::vector<View> views(1);
    views[0].image_name = "kept";
    std::string error;
    // The reference size is an argument, so a block that does not contain view 0 can be checked
    // without opening that file.
    const bool ok = load_image_range(4, c.first, c.end, prefix, cv::Size(5, 4), views, error);
    if (*c.error_file != '\0') {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error.rfind(prefix + c.error_file, 0), 0u) << error;
      EXPECT_NE(error.find(c.error_text), std::string::npos) << error;
      // View 0 is outside the block 2 to 3 here, yet the message must still name it as the
      // reference.
      if (std::string(c.error_text).find("differs") != std::string::npos) {
        EXPECT_NE(error.find(view_image_name(prefix, 0)), std::string::npos) << error;
      }
      ASSERT_EQ(views.size(), 1u);
      EXPECT_EQ(views[0].image_name, "kept");
      continue;
    }
    ASSERT_TRUE(ok) << error;
    // The vector covers the whole set whatever the block, so a view's index is the same for every
    // block, even an empty one.
    ASSERT_EQ(views.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(views[i].image_name, view_image_name(prefix, i));
      const bool in_block = c.first <= i && i < c.end;
      // Views outside the block have a name but empty images; for the block 1, 3 only views 1 and
      // 2 are filled.
      EXPECT_EQ(views[i].image_rgb.empty(), !in_block) << i;
      EXPECT_EQ(views[i].grad_x.empty(), !in_block) << i;
      if (in_block) {
        EXPECT_EQ(views[i].image.size(), cv::Size(5, 4));
      }
    }
  }
}

TEST(ImageRange, SizeOfViewZeroIsReadFromItsFile) {
  test::ScratchDir dir;
  const std::string prefix = dir.file("color");
  // Unequal sides make a swap of width and height visible.
  good_view(prefix, 0, 7, 3);
  cv::Size size;
  std::string error;
  ASSERT_TRUE(read_image_size(view_image_name(prefix, 0), size, error)) << error;
  EXPECT_EQ(size, cv::Size(7, 3));
  // View 1 was never written, so this must fail and name the missing file.
  EXPECT_FALSE(read_image_size(view_image_name(prefix, 1), size, error));
  EXPECT_NE(error.find(view_image_name(prefix, 1)), std::string::npos) << error;
}

}  // namespace
}  // namespace velunor
