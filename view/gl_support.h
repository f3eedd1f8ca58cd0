#pragma once
// GL plumbing shared by the viewer window and the preview: entry points and frame read-back.

#include <opencv2/core.hpp>
#include <string>

namespace velunor {

// Loads the GL entry points (GLEW) for the context current on this thread. False with `error`
// when no context is current or the context lacks shaders, buffers or framebuffer objects.
bool load_gl_functions(std::string& error);

// Reads width x height pixels from the bound read framebuffer into a CV_8UC3 image, blue-green-
// red, top row first.
cv::Mat read_framebuffer_bgr(int width, int height);

}  // namespace velunor
