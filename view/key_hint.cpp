/*
 * Renders one line of text into an image sized to fit it, shrinking the letters when the window is
 * narrow, and flips it for OpenGL's bottom-up rows.
 */
#include "view/key_hint.h"

#include <opencv2/imgproc.hpp>

namespace velunor {

cv::Mat key_hint_image(const std::string& text, int max_width) {
  const int font = cv::FONT_HERSHEY_SIMPLEX;
  const int margin = 6;
  double scale = 0.5;
  int baseline = 0;
  cv::Size size = cv::getTextSize(text, font, scale, 1, &baseline);
  // Smaller letters for a narrow window, down to where they can still be read.
  if (size.width + 2 * margin > max_width) {
    // A text 400 pixels wide with max_width 312 gets scale 0.5 * 300 / 400 = 0.375.
    scale *= static_cast<double>(max_width - 2 * margin) / size.width;
    if (scale < 0.3) return cv::Mat();
    size = cv::getTextSize(text, font, scale, 1, &baseline);
  }
  cv::Mat image(size.height + baseline + 2 * margin, size.width + 2 * margin, CV_8UC3,
                cv::Scalar(0, 0, 26));
  cv::putText(image, text, cv::Point(margin, margin + size.height), font, scale,
              cv::Scalar(200, 200, 200), 1, cv::LINE_AA);
  cv::flip(image, image, 0);
  return image;
}

}  // namespace velunor
