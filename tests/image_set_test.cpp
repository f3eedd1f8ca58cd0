#include "io/image_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>

#include "helpers/test_helpers.h"

namespace velunor {
namespace {

// Writes `image` as prefix + i + ".png".
void write_view(const std::string& prefix, int i, const cv::Mat& image) {
  ASSERT_TRUE(cv::imwrite(view_image_name(prefix, i), image));
}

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
  ImageSet set;
  set.image_names = {"stale"};
  set.images.resize(2);
  std::string error;
  ASSERT_TRUE(load_image_set(0, "/nonexistent/prefix", set, error)) << error;
  EXPECT_TRUE(set.image_names.empty());
  EXPECT_TRUE(set.images_rgb.empty());
  EXPECT_TRUE(set.images.empty());
  EXPECT_TRUE(set.grad_images_x.empty());
  EXPECT_TRUE(set.grad_images_y.empty());
}

TEST(ImageSet, LoadsScalesAndKeepsTheBytes) {
  test::ScratchDir dir;
  const std::string prefix = dir.file("color");
  cv::Mat img(3, 4, CV_8UC3, cv::Scalar(0, 128, 255));
  img.at<cv::Vec3b>(1, 2) = cv::Vec3b(255, 0, 128);
  write_view(prefix, 0, img);
  write_view(prefix, 1, cv::Mat(3, 4, CV_8UC3, cv::Scalar(7, 8, 9)));

  ImageSet set;
  std::string error;
  ASSERT_TRUE(load_image_set(2, prefix, set, error)) << error;
  ASSERT_EQ(set.image_names.size(), 2u);
  EXPECT_EQ(set.image_names[1], prefix + "1.png");
  ASSERT_EQ(set.images.size(), 2u);
  EXPECT_EQ(set.images_rgb[0].type(), CV_8UC3);
  EXPECT_EQ(set.images[0].type(), CV_32FC3);
  EXPECT_EQ(set.grad_images_x[0].type(), CV_32FC3);
  EXPECT_EQ(set.grad_images_y[0].type(), CV_32FC3);
  EXPECT_EQ(cv::norm(set.images_rgb[0], img, cv::NORM_INF), 0);

  const cv::Vec3f p = set.images[0].at<cv::Vec3f>(0, 0);
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_FLOAT_EQ(p[1], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(p[2], 1.0f);
  const cv::Vec3f q = set.images[0].at<cv::Vec3f>(1, 2);
  EXPECT_FLOAT_EQ(q[0], 1.0f);
  EXPECT_FLOAT_EQ(q[2], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(set.images[1].at<cv::Vec3f>(2, 3)[2], 9.0f / 255.0f);
}

TEST(ImageSet, UniformImageHasZeroGradientsEverywhere) {
  cv::Mat image(5, 6, CV_32FC3, cv::Scalar(0.25, 0.5, 1.0));
  cv::Mat gx, gy;
  compute_gradient_images(image, gx, gy);
  ASSERT_EQ(gx.size(), image.size());
  ASSERT_EQ(gy.type(), CV_32FC3);
  EXPECT_EQ(max_abs(gx), 0.0);
  EXPECT_EQ(max_abs(gy), 0.0);
}

TEST(ImageSet, RampGivesEightTimesTheSlopeInsideAndZeroAtTheEdges) {
  // Blue and green grow by 1/255 per column, red by 2/255.
  test::ScratchDir dir;
  const std::string prefix = dir.file("color");
  const int width = 20, height = 7;
  cv::Mat img(height, width, CV_8UC3);
  for (int v = 0; v < height; ++v)
    for (int u = 0; u < width; ++u)
      img.at<cv::Vec3b>(v, u) = cv::Vec3b(u, 100 + u, 2 * u);
  write_view(prefix, 0, img);
  ImageSet set;
  std::string error;
  ASSERT_TRUE(load_image_set(1, prefix, set, error)) << error;
  const cv::Mat& gx = set.grad_images_x[0];
  const cv::Mat& gy = set.grad_images_y[0];
  for (int v = 0; v < height; ++v) {
    for (int u = 0; u < width; ++u) {
      const bool edge = u == 0 || u == width - 1;
      const cv::Vec3f g = gx.at<cv::Vec3f>(v, u);
      EXPECT_NEAR(g[0], edge ? 0.0 : 8.0 / 255, 1e-6) << v << " " << u;
      EXPECT_NEAR(g[1], edge ? 0.0 : 8.0 / 255, 1e-6) << v << " " << u;
      EXPECT_NEAR(g[2], edge ? 0.0 : 16.0 / 255, 1e-6) << v << " " << u;
    }
  }
  EXPECT_EQ(max_abs(gy), 0.0);
}

// Sobel by hand with reflect-101 borders: index -1 mirrors to 1, n mirrors to n - 2.
TEST(ImageSet, GradientsMatchHandComputedSobelOnNoise) {
  const int rows = 6, cols = 9;
  cv::Mat image(rows, cols, CV_32FC3);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int v = 0; v < rows; ++v)
    for (int u = 0; u < cols; ++u)
      image.at<cv::Vec3f>(v, u) = cv::Vec3f(unit(rng), unit(rng), unit(rng));
  cv::Mat gx, gy;
  compute_gradient_images(image, gx, gy);

  const auto mirror = [](int i, int n) { return i < 0 ? -i : i >= n ? 2 * n - 2 - i : i; };
  const auto at = [&](int v, int u, int c) {
    return static_cast<double>(image.at<cv::Vec3f>(mirror(v, rows), mirror(u, cols))[c]);
  };
  const int w[3] = {1, 2, 1};
  for (int v = 0; v < rows; ++v) {
    for (int u = 0; u < cols; ++u) {
      for (int c = 0; c < 3; ++c) {
        double dx = 0, dy = 0;
        for (int k = -1; k <= 1; ++k) {
          dx += w[k + 1] * (at(v + k, u + 1, c) - at(v + k, u - 1, c));
          dy += w[k + 1] * (at(v + 1, u + k, c) - at(v - 1, u + k, c));
        }
        EXPECT_NEAR(gx.at<cv::Vec3f>(v, u)[c], dx, 1e-5) << v << " " << u << " " << c;
        EXPECT_NEAR(gy.at<cv::Vec3f>(v, u)[c], dy, 1e-5) << v << " " << u << " " << c;
      }
    }
  }
}

TEST(ImageSet, GreyAlphaAndSixteenBitFilesBecomeEightBitColour) {
  test::ScratchDir dir;
  const std::string prefix = dir.file("color");
  write_view(prefix, 0, cv::Mat(4, 5, CV_8UC1, cv::Scalar(77)));
  write_view(prefix, 1, cv::Mat(4, 5, CV_16UC3, cv::Scalar(0, 32768, 65535)));
  write_view(prefix, 2, cv::Mat(4, 5, CV_8UC4, cv::Scalar(10, 20, 30, 40)));
  ImageSet set;
  std::string error;
  ASSERT_TRUE(load_image_set(3, prefix, set, error)) << error;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(set.images_rgb[i].type(), CV_8UC3) << i;
    EXPECT_EQ(set.images[i].type(), CV_32FC3) << i;
  }
  EXPECT_EQ(set.images_rgb[0].at<cv::Vec3b>(3, 4), cv::Vec3b(77, 77, 77));
  EXPECT_EQ(set.images_rgb[1].at<cv::Vec3b>(0, 0), cv::Vec3b(0, 128, 255));
  EXPECT_EQ(set.images_rgb[2].at<cv::Vec3b>(2, 2), cv::Vec3b(10, 20, 30));
}

struct FailureCase {
  const char* name;
  void (*make)(const std::string& prefix);
  int n_views;
  const char* odd_file;  // the file the message must name, relative to the prefix
  const char* reason;
};

void good_view(const std::string& prefix, int i, int width = 5, int height = 4) {
  ASSERT_TRUE(cv::imwrite(view_image_name(prefix, i), cv::Mat(height, width, CV_8UC3,
                                                              cv::Scalar(1, 2, 3))));
}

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
         std::filesystem::create_directory(view_image_name(p, 1));
       },
       2, "1.png", "cannot read image"},
      {"truncated png",
       [](const std::string& p) {
         good_view(p, 0);
         const std::string full = test::read_file(view_image_name(p, 0));
         std::ofstream(view_image_name(p, 1), std::ios::binary) << full.substr(0, full.size() / 2);
       },
       2, "1.png", ""},
      {"second size differs",
       [](const std::string& p) {
         good_view(p, 0, 5, 4);
         good_view(p, 1, 5, 4);
         good_view(p, 2, 3, 4);
       },
       3, "2.png", "size 3x4 differs from 5x4 of "},
      {"transposed size",
       [](const std::string& p) {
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
    ImageSet set;
    set.image_names = {"kept"};
    std::string error;
    const bool ok = load_image_set(c.n_views, prefix, set, error);
    if (std::string(c.name) == "truncated png" && ok) {
      // A decoder may recover a partial image; then it must at least be complete in size.
      EXPECT_EQ(set.images_rgb[1].size(), set.images_rgb[0].size());
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.rfind(prefix + c.odd_file + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    if (std::string(c.reason).find("differs") != std::string::npos) {
      EXPECT_NE(error.find(prefix + "0.png"), std::string::npos) << error;
    }
    EXPECT_EQ(set.image_names, std::vector<std::string>{"kept"});
  }
}

}  // namespace
}  // namespace velunor
