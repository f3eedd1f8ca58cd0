// Photographs of views with cameras of their own: checked against their camera, undistorted.
#include "io/photo_views.h"

#include <gtest/gtest.h>

#include "helpers/test_helpers.h"
#include "io/jpeg_writer.h"
#include "io/photo_file.h"
#include "io/png_file.h"

namespace velunor {
namespace {

// The three channels follow the column, the row and an 8-pixel checkerboard, so swapped axes,
// swapped channels or a shifted image change pixel values. At u=8, v=0 the pixel is (56, 0, 200).
cv::Mat pattern(int width, int height) {
  cv::Mat image(height, width, CV_8UC3);
  for (int v = 0; v < height; ++v)
    for (int u = 0; u < width; ++u)
      image.at<cv::Vec3b>(v, u) = cv::Vec3b(static_cast<uchar>((u * 7) % 256),
                                            static_cast<uchar>((v * 5) % 256),
                                            static_cast<uchar>(((u / 8 + v / 8) % 2) * 200));
  return image;
}

TEST(PhotoViews, EachViewIsUndistortedIntoItsOwnCamera) {
  test::ScratchDir dir;
  // The last four parameters are nonzero distortion terms, so undistorting must move pixels. The
  // pinhole camera below has none, and its view must come out equal to the source.
  const Camera lens{7, CameraModel::opencv, 96, 64, {80, 82, 48.5, 31.5, -0.2, 0.05, 0.001, -0.002}};
  const Camera pinhole{3, CameraModel::pinhole, 60, 40, {50, 50, 30, 20}};
  std::string error;
  ASSERT_TRUE(write_jpeg(dir.file("a.JPG"), pattern(96, 64), 95, error)) << error;
  ASSERT_TRUE(write_png(dir.file("b.jpg"), pattern(60, 40), error)) << error;  // PNG by content
  std::vector<View> views;
  ASSERT_TRUE(load_photo_views({dir.file("a.JPG"), dir.file("b.jpg")}, {lens, pinhole}, 0, 2, views,
                               error))
      << error;
  ASSERT_EQ(views.size(), 2u);
  // JPEG is lossy, so the expected view is built from the file as decoded, not from pattern(). The
  // zero norm also shows that image_rgb keeps the channel order of read_photo_bgr. View 1 comes
  // from a lossless PNG and can be held against pattern() itself.
  const cv::Mat expected_a = undistort_photo(read_photo_bgr(dir.file("a.JPG"), error), lens);
  ASSERT_FALSE(expected_a.empty());
  EXPECT_EQ(cv::norm(views[0].image_rgb, expected_a, cv::NORM_INF), 0);
  // Undistortion moved the pattern: the view is not the photograph as read.
  EXPECT_GT(cv::norm(views[0].image_rgb, read_photo_bgr(dir.file("a.JPG"), error), cv::NORM_L1), 0);
  EXPECT_EQ(cv::norm(views[1].image_rgb, pattern(60, 40), cv::NORM_INF), 0);
  for (const View& v : views) {
    EXPECT_EQ(v.image.type(), CV_32FC3);
    EXPECT_EQ(v.image.size(), v.image_rgb.size());
    EXPECT_EQ(v.grad_x.size(), v.image.size());
  }
  EXPECT_EQ(views[1].image_name, dir.file("b.jpg"));

  // Only the range is loaded; the others keep their names.
  std::vector<View> part;
  // The range is half open: 1, 2 loads index 1 alone, and view 0 still has a slot, so indices
  // match the list of paths.
  ASSERT_TRUE(load_photo_views({dir.file("a.JPG"), dir.file("b.jpg")}, {lens, pinhole}, 1, 2, part,
                               error));
  EXPECT_TRUE(part[0].image.empty());
  EXPECT_EQ(part[0].image_name, dir.file("a.JPG"));
  EXPECT_FALSE(part[1].image.empty());
}

TEST(PhotoViews, APhotographThatCannotBeItsCamerasIsRefusedByName) {
  test::ScratchDir dir;
  const Camera camera{5, CameraModel::simple_radial, 64, 48, {50, 32, 24, 0.1}};
  std::string error;
  ASSERT_TRUE(write_png(dir.file("small.png"), pattern(32, 24), error));
  dir.write("text.jpg", "not a photograph");
  const struct {
    std::string path, message;
  } cases[] = {
      {dir.file("small.png"), "size 32x24 differs from 64x48 of its camera 5"},
      {dir.file("missing.jpg"), "missing"},
      {dir.file("text.jpg"), "neither"},
      {dir.path(), "not a regular file"},
  };
  for (const auto& c : cases) {
    // A marked view goes in first, so a failing load that has already resized or overwritten the
    // list is noticed.
    std::vector<View> views(1);
    views[0].image_name = "kept";
    // Cleared so that a message left by the case before cannot satisfy the checks.
    error.clear();
    EXPECT_FALSE(load_photo_views({c.path}, {camera}, 0, 1, views, error)) << c.path;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(views[0].image_name, "kept") << "views are left as they were";
  }
}

}  // namespace
}  // namespace velunor
