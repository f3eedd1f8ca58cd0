#pragma once
// One view's photograph with the images derived from it.

#include <opencv2/core.hpp>
#include <string>

#include "image/gradient_image.h"

namespace velunor {

// Everything a run keeps per view besides its pose: the float image and its gradients (as
// GradientImage holds them), the file they came from and the 8-bit photograph. All images
// share one size.
struct View : GradientImage {
  std::string image_name;  // the file the photograph came from
  cv::Mat image_rgb;       // CV_8UC3, blue-green-red as loaded (the name is the photograph's
                           // traditional one); the overlay draws into it. Released in a
                           // headless run, which shows no window
};

}  // namespace velunor
