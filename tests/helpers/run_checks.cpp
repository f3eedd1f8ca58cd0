/*
 * Judges a finished program run from its captured output and extracts vertex colours from the
 * binary PLY it wrote. The run checks use non-fatal expectations, so one call can report several
 * problems, and the PLY reader adds a failure and returns an empty vector when the layout does not
 * fit.
 */
#include "helpers/run_checks.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "helpers/test_helpers.h"

namespace velunor::test {

bool has_non_finite_word(const std::string& text) {
  // The whole word must match, so "info" passes while "-inf" and "nan(0x1)" are caught.
  static const std::regex non_finite(R"([-+]?(nan|inf|infinity)(\(.*\))?)", std::regex::icase);
  std::istringstream words(text);
  for (std::string word; words >> word;)
    if (std::regex_match(word, non_finite)) return true;
  return false;
}

void expect_sound_run(const ProgramResult& r) {
  EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal << "\n" << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
  EXPECT_FALSE(has_non_finite_word(r.out)) << r.out;
}

std::vector<cv::Vec3b> read_vertex_colors(const std::string& ply_path) {
  const std::string ply = read_file(ply_path);
  const std::string element = "element vertex ", end = "end_header\n";
  const size_t count_at = ply.find(element), body = ply.find(end);
  if (count_at == std::string::npos || body == std::string::npos) {
    ADD_FAILURE() << ply_path << " is missing or has no vertex header";
    return {};
  }
  const size_t n = std::stoul(ply.substr(count_at + element.size()));
  // The seen flag, when the header has it, follows blue.
  const bool flagged = ply.substr(0, body).find("property uchar seen\n") != std::string::npos;
  // A vertex takes 27 bytes, or 28 with the flag; without it, the red of vertex 2 is at first + 2
  // * 27 + 24 = first + 78.
  const size_t stride = 3 * sizeof(double) + 3 + (flagged ? 1 : 0);
  const size_t first = body + end.size();
  // Only a shortfall is an error, as other data may follow the vertices.
  if (ply.size() < first + n * stride) {
    ADD_FAILURE() << ply_path << " is shorter than its " << n << " vertices";
    return {};
  }
  std::vector<cv::Vec3b> colors(n);
  for (size_t v = 0; v < n; ++v)
    for (int c = 0; c < 3; ++c)
      colors[v][c] = static_cast<uchar>(ply[first + v * stride + 3 * sizeof(double) + c]);
  return colors;
}

}  // namespace velunor::test
