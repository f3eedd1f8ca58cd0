#pragma once
// One view's photograph with the images derived from it.

#include <opencv2/core.hpp>
#include <string>

namespace velunor {

// Everything a run keeps per view besides its pose. All images share one size.
struct View {
  std::string image_name;  // the file the photograph came from
  cv::Mat image_rgb;       // CV_8UC3, blue-green-red as loaded (the name is the photograph's
                           // traditional one); the overlay draws into it. Released in a
                           // headless run, which shows no window
  cv::Mat image;           // CV_32FC3, blue-green-red, 0..1
  cv::Mat grad_x;          // CV_32FC3, raw 3 x 3 Sobel d/dx of `image`, per channel
  cv::Mat grad_y;          // CV_32FC3, raw 3 x 3 Sobel d/dy of `image`, per channel
};

}  // namespace velunor
