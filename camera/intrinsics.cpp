/*
 * Checks a camera's intrinsics, reporting the first bad value as text, and rescales them for a
 * resized image.
 */
#include "camera/intrinsics.h"

#include <charconv>
#include <cmath>

namespace velunor {
namespace {

// The shortest text that reads back as `value` ("57.6", "-3", "nan", "inf").
std::string number_text(double value) {
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room; to_chars writes no terminator, hence the end pointer below.
  char text[32];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

}  // namespace

std::string intrinsics_problem(const Intrinsics& K) {
  const struct {
    const char* name;
    double value;
    bool focal;
  } values[] = {{"fx", K.fx, true}, {"fy", K.fy, true}, {"cx", K.cx, false}, {"cy", K.cy, false}};
  for (const auto& v : values) {
    const std::string what = std::string(v.focal ? "focal length " : "principal point ") + v.name +
                             " = " + number_text(v.value);
    if (!std::isfinite(v.value)) return what + " is not a finite number";
    if (v.focal && !(v.value > 0.0)) return what + " is not positive";
  }
  return "";
}

Intrinsics scale_intrinsics(const Intrinsics& K, double sx, double sy) {
  // For example, cx = 319.5 with sx = 0.5 gives 0.5 * 320 - 0.5 = 159.5.
  return {sx * K.fx, sy * K.fy, sx * (K.cx + 0.5) - 0.5, sy * (K.cy + 0.5) - 0.5};
}

}  // namespace velunor
